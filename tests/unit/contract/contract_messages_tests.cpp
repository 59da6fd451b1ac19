/*
 * Pins the binary and JSON forms of the contract messages to literal bytes and texts. Most binary
 * tests encode a message, compare the hex with a hand-written string and decode it back to an
 * equal value; others feed the decoder merged, malformed, cut and random input. The JSON tests do
 * the same for text, first for plain messages, then for the two that carry one member out of
 * several, BlackAction and Query. The tests share two small hex helpers and no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <random>

#include "ledger/common/common.hpp"
#include "ledger/types/transaction.hpp"
#include "contract/blacklist.hpp"

namespace vg::contract {
namespace {

using ledger::types::Decode;
using ledger::types::Encode;

std::string hexOf(const ledger::Bytes& b) { return ledger::common::Bytes2Hex(b); }
// Dereferences the parse result unchecked, so callers must pass valid hex: a typo in a table below
// would not show up as a clean test failure.
ledger::Bytes hex(std::string_view s) { return *ledger::common::HexToBytes(s); }

TEST(ContractProto, Examples) {
  struct Case {
    std::string name;
    BlackAction action;
    std::string hex;
  };
  // A tag byte is the field number times eight plus the wire type: 12 is field 2 with a length, 1a
  // is field 3 with a length. An empty Org still yields 1a00, which keeps "member set but empty"
  // apart from "no member". A negative number takes ten bytes: in "ac", 1801 is two bytes and 20
  // with its value eleven, hence the length 0d (13).
  std::vector<Case> cases = {
      {"createOrg",
       {"createOrg", Org{.orgId = "o1", .orgName = "n"}},
       "1209637265617465"
       "4f7267"
       "1a0712026f31"
       "1a016e"},
      {"transfer",
       {"transfer", Transaction{.from = "a", .to = "b", .credit = 5}},
       "12087472616e73666572"
       "2208"
       "1a0161"
       "220162"
       "2805"},
      {"member without funcName", {"", Org{.orgId = "o1"}}, "1a0412026f31"},
      {"empty Org",
       {"createOrg", Org{}},
       "1209637265617465"
       "4f7267"
       "1a00"},
      {"funcName alone", {"x", std::monostate{}}, "120178"},
      {"rc before funcName in number, after it on the wire", {"f", Record{.searchable = true}}, "1201660a024801"},
      {"ac",
       {"", Agency{.credit = 1, .issueCredit = -1}},
       "2a0d1801"
       "20ffffffffffffffffff01"},
      {"user", {"", User{.passWord = "p"}}, "3203220170"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ledger::Bytes enc = Encode(c.action);
    EXPECT_EQ(hexOf(enc), c.hex);
    // Size must agree with what Encode really writes: for "transfer" that is 2 + 8 bytes of name
    // and 2 + 8 of member, 20 in all.
    EXPECT_EQ(ledger::types::Size(c.action), static_cast<int64_t>(enc.size()));
    BlackAction back;
    ASSERT_TRUE(Decode(enc, back).has_value());
    EXPECT_EQ(back, c.action);
  }
  BlackAction first;
  ASSERT_TRUE(Decode(hex("12096372656174654f72671a0712026f311a016e"), first).has_value());
  EXPECT_EQ(first.funcName, "createOrg");
  ASSERT_NE(first.GetOr(), nullptr);
  EXPECT_EQ(first.GetOr()->orgId, "o1");
  EXPECT_EQ(first.GetOr()->orgName, "n");
  // Getters of members that are not held give null, and ValueField gives the wire number of the
  // one that is: tag 1a is 3 * 8 + 2, so 3.
  EXPECT_EQ(first.GetTr(), nullptr);
  EXPECT_EQ(first.GetRc(), nullptr);
  EXPECT_EQ(first.ValueField(), 3u);
}

TEST(ContractProto, EveryFieldNumber) {
  // The values follow declaration order and spell their own field numbers, so two swapped fields
  // would show in the hex. The bool stands at 9 and is written as 4801.
  Record rc{"1", "2", "3", "4", "5", "6", "7", "8", true, "10", "11", "12"};
  EXPECT_EQ(hexOf(Encode(rc)),
            "0a0131"
            "120132"
            "1a0133"
            "220134"
            "2a0135"
            "320136"
            "3a0137"
            "420138"
            "4801"
            "52023130"
            "5a023131"
            "62023132");
  // A false bool is left out altogether, not written as 4800.
  Record noSearch = rc;
  noSearch.searchable = false;
  EXPECT_EQ(hexOf(Encode(noSearch)).find("4801"), std::string::npos);
  // 300 needs two varint bytes: the low seven bits are 44, or ac with the continuation bit, and
  // the rest is 2, giving ac02.
  Transaction tr{"d", "i", "f", "t", 300, "c", "u"};
  EXPECT_EQ(hexOf(Encode(tr)),
            "0a0164"
            "120169"
            "1a0166"
            "220174"
            "28ac02"
            "320163"
            "3a0175");
  Org org{"d", "i", "n", "a", 7, "c", "u"};
  EXPECT_EQ(hexOf(Encode(org)),
            "0a0164"
            "120169"
            "1a016e"
            "220161"
            "2807"
            "320163"
            "3a0175");
  // The numbers sit at fields 3 and 4 here (tags 18 and 20), not at 5 (tag 28) as in Transaction
  // and Org.
  Agency ac{"n", "a", 1, 2, "c", "u"};
  EXPECT_EQ(hexOf(Encode(ac)),
            "0a016e"
            "120161"
            "1801"
            "2002"
            "2a0163"
            "320175");
  User u{"n", "i", "o", "p", "c", "u"};
  EXPECT_EQ(hexOf(Encode(u)),
            "0a016e"
            "120169"
            "1a016f"
            "220170"
            "2a0163"
            "320175");
  EXPECT_EQ(hexOf(Encode(QueryTransactionParam{"a", "b", "c"})),
            "0a0161"
            "120162"
            "1a0163");
  EXPECT_EQ(hexOf(Encode(QueryRecordParam{"a", "b"})),
            "0a0161"
            "120162");
  EXPECT_EQ(hexOf(Encode(DeleteRecordParam{"a", "b"})),
            "0a0161"
            "120162");
  EXPECT_EQ(hexOf(Encode(QueryKeyParam{"k"})), "0a016b");
  // Both records must survive the round trip: the absent field 9 has to come back as false.
  for (auto* bytes : {&rc, &noSearch}) {
    Record back;
    ASSERT_TRUE(Decode(Encode(*bytes), back).has_value());
    EXPECT_EQ(back, *bytes);
  }
}

TEST(ContractProto, QueryMembers) {
  struct Case {
    std::string name;
    Query q;
    std::string hex;
    // What ValueField must return: the wire number of the member held, or 0 when there is none.
    uint32_t field;
  };
  std::vector<Case> cases = {
      {"queryOrg after PrivateKey",
       {"k", QueryOrgParam{"o"}},
       "2a016b"
       "0a030a016f",
       1},
      {"queryTransaction", {"", QueryTransactionParam{.byToAddr = "t"}}, "1203120174", 2},
      {"queryRecord", {"", QueryRecordParam{.byClientName = "c"}}, "1a03120163", 3},
      {"delRecord", {"", DeleteRecordParam{.recordId = "r"}}, "2203120172", 4},
      {"loginCheck", {"", User{.userName = "u"}}, "32030a0175", 6},
      {"queryKey",
       {"k", QueryKeyParam{"K"}},
       "2a016b"
       "3a030a014b",
       7},
      {"empty member", {"", QueryOrgParam{}}, "0a00", 1},
      {"nothing", {}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hexOf(Encode(c.q)), c.hex);
    EXPECT_EQ(c.q.ValueField(), c.field);
    // Decodes the literal hex rather than Encode's output, so an error made alike in both
    // directions cannot cancel out.
    Query back;
    ASSERT_TRUE(Decode(hex(c.hex), back).has_value());
    EXPECT_EQ(back, c.q);
  }
}

TEST(ContractProto, DecodingOrderMergesAndFaults) {
  // member before funcName; the last of two members wins; unknown field 9 skipped
  BlackAction a;
  ASSERT_TRUE(Decode(hex("1a0412026f31"
                         "4801"
                         "22022805"
                         "120178"),
                     a)
                  .has_value());
  EXPECT_EQ(a.funcName, "x");
  ASSERT_NE(a.GetTr(), nullptr);
  EXPECT_EQ(a.GetTr()->credit, 5);
  EXPECT_EQ(a.GetOr(), nullptr);
  // the same member twice merges
  ASSERT_TRUE(Decode(hex("1a0412026f31"
                         "1a031a016e"),
                     a)
                  .has_value());
  ASSERT_NE(a.GetOr(), nullptr);
  EXPECT_EQ(a.GetOr()->orgId, "o1");
  EXPECT_EQ(a.GetOr()->orgName, "n");
  EXPECT_EQ(a.funcName, "");  // Decode clears first

  // In order: a tag without length; lengths of 5 with three and four bytes left; a length of 2
  // with one; an inner string cut short; an inner number without value; an unfinished inner tag;
  // field 1 as a number where a message belongs; Org's number field 5 sent as a string; and an
  // inner tag 07, which means field 0 and wire type 7. Faults inside a member must fail the whole
  // message.
  for (std::string bad : {"12", "1205616263", "1a0512026f31", "1a0228", "1a021a01", "1a0128", "2a01ff", "0801",
                          "1a03"
                          "2a0161",
                          "1a0207"
                          "00"}) {
    SCOPED_TRACE(bad);
    BlackAction x;
    EXPECT_FALSE(Decode(hex(bad), x).has_value());
  }
}

TEST(ContractProto, CutsAndRandomBytesNeverCrash) {
  BlackAction a{"transfer", Transaction{"d", "i", "f", "t", -7, "c", "u"}};
  // The name takes 2 + 8 = 10 bytes. Any later cut leaves the member's tag without a length, or
  // its length larger than what remains.
  ledger::Bytes enc = Encode(a);
  for (size_t n = 0; n < enc.size(); ++n) {
    BlackAction back;
    auto r = Decode(ledger::ByteView(enc.data(), n), back);
    // only the cut right after funcName (and the empty one) is a whole message
    EXPECT_EQ(r.has_value(), n == 0 || n == 10) << n;
  }
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937_64 rng(9);
  for (int i = 0; i < 20000; ++i) {
    ledger::Bytes b(rng() % 48);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    // About half of the non-empty buffers start with a length-type tag for fields 1 to 7 (0a, 12,
    // ... 3a), so that more of them get past the first byte and into the members.
    if (!b.empty() && rng() % 2) b[0] = static_cast<uint8_t>((rng() % 7 + 1) << 3 | 2);
    BlackAction x;
    Query q;
    // Compares messages, not bytes: accepted input may hold skipped fields or an unusual order
    // that Encode does not reproduce.
    if (Decode(b, x)) {
      BlackAction again;
      ASSERT_TRUE(Decode(Encode(x), again).has_value());
      EXPECT_EQ(again, x);
    }
    if (Decode(b, q)) {
      Query again;
      ASSERT_TRUE(Decode(Encode(q), again).has_value());
      EXPECT_EQ(again, q);
    }
  }
}

TEST(ContractJson, DecodeAndEncode) {
  EXPECT_EQ(*json::Marshal(QueryOrgParam{"o1"}), R"({"orgId":"o1"})");
  EXPECT_EQ(*json::Marshal(QueryOrgParam{}), "{}");

  // Keys match whatever their case, unknown keys are skipped with their nested values, and null
  // leaves the field empty. Marshalling then restores the declared spelling and drops the empty
  // fields.
  Org org;
  ASSERT_TRUE(json::Unmarshal(R"({"ORGID":"o1","orgname":"n","orgCredit":12,"other":[1,{"x":2}],"orgAddr":null})", org)
                  .has_value());
  EXPECT_EQ(org.orgId, "o1");
  EXPECT_EQ(org.orgName, "n");
  EXPECT_EQ(org.orgCredit, 12);
  EXPECT_EQ(*json::Marshal(org), R"({"orgId":"o1","orgName":"n","orgCredit":12})");

  Transaction tr{"d", "i", "f", "t", -3, "c", "u"};
  EXPECT_EQ(*json::Marshal(tr),
            R"({"docType":"d","txId":"i","from":"f","to":"t","credit":-3,"createTime":"c","updateTime":"u"})");
  Record rc;
  rc.searchable = true;
  EXPECT_EQ(*json::Marshal(rc), R"({"searchable":true})");
  EXPECT_EQ(*json::Marshal(QueryKeyParam{"k"}), R"({"Key":"k"})");
}

TEST(ContractJson, TypeErrors) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The integer limits are exact: 9223372036854775808 is one past the largest 64-bit value and is
  // refused, while its negative is the smallest and is accepted. Null passes for a string, but
  // unclosed objects, trailing text and empty input do not.
  for (const auto& c : std::vector<Case>{{R"({"credit":5})", true},
                                         {R"({"credit":"5"})", false},
                                         {R"({"credit":1.5})", false},
                                         {R"({"credit":1e30})", false},
                                         {R"({"credit":9223372036854775808})", false},
                                         {R"({"credit":-9223372036854775808})", true},
                                         {R"({"credit":true})", false},
                                         {R"({"from":5})", false},
                                         {R"({"from":["a"]})", false},
                                         {R"({"from":null})", true},
                                         {R"([])", false},
                                         {R"("x")", false},
                                         {R"({"from":"a")", false},
                                         {R"({"from":"a"} x)", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.text);
    Transaction t;
    auto r = json::Unmarshal(c.text, t);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

TEST(ContractJson, OneOfMessages) {
  BlackAction a{"createOrg", Org{.orgId = "o1"}};
  auto text = MarshalJson(a);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"funcName":"createOrg","or":{"orgId":"o1"}})");
  BlackAction back;
  ASSERT_TRUE(UnmarshalJson(*text, back).has_value());
  EXPECT_EQ(back, a);
  // Reuses the value that held an Org: the new member must replace it.
  ASSERT_TRUE(UnmarshalJson(R"({"FUNCNAME":"t","TR":{"credit":2}})", back).has_value());
  ASSERT_NE(back.GetTr(), nullptr);
  EXPECT_EQ(back.GetTr()->credit, 2);
  // Two members in one object are an error in JSON, even when both are empty, whereas on the wire
  // the last one wins.
  EXPECT_FALSE(UnmarshalJson(R"({"or":{},"tr":{}})", back).has_value());
  EXPECT_FALSE(UnmarshalJson(R"({"or":{"orgCredit":"x"}})", back).has_value());

  Query q{"k", QueryOrgParam{"o"}};
  // JSON puts the member before PrivateKey, the reverse of the wire order checked in QueryMembers.
  EXPECT_EQ(*MarshalJson(q), R"({"queryOrg":{"orgId":"o"},"PrivateKey":"k"})");
  Query qb;
  ASSERT_TRUE(UnmarshalJson(*MarshalJson(q), qb).has_value());
  EXPECT_EQ(qb, q);
  EXPECT_EQ(*MarshalJson(Query{}), "{}");
}

}  // namespace
}  // namespace vg::contract
