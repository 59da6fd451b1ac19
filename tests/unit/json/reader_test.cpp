// Reading the node's JSON into records.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

using testing::Header;
using testing::Query;
using testing::Reply;
using testing::Scalars;
using testing::Tx;

// One text covers the routes a value can take into a record: plain members, an optional record
// inside a record, a generic Value, a list of records and a list of strings. The keys inside
// payload are given as b, then a, and are looked up by name, so the test does not depend on the
// order the object keeps.
TEST(JsonReader, FillsNestedRecords) {
  Header h;
  auto r = Unmarshal(R"({
    "version": 3, "parentHash": "0xab",
    "block": {"execer": "coins", "payload": {"b": [1, true, null], "a": "x"},
              "signature": {"ty": 1, "pubkey": "02ff"}, "fee": 1000000, "to": "1Abc", "amount": 5},
    "txs": [{"execer": "none"}, {"execer": "user.write", "fee": 1}],
    "hashes": ["h1", "h2"]
  })",
                     h);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(h.version, 3);
  EXPECT_EQ(h.parentHash, "0xab");
  // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
  // when it is empty. The find, signature and txs checks further down are guarded the same way.
  ASSERT_TRUE(h.block);
  EXPECT_EQ(h.block->execer, "coins");
  ASSERT_TRUE(h.block->payload.is_object());
  ASSERT_NE(h.block->payload.find("b"), nullptr);
  EXPECT_EQ(h.block->payload.find("b")->as_array().size(), 3u);
  EXPECT_EQ(h.block->payload.find("a")->as_string(), "x");
  EXPECT_EQ(h.block->payload.find("c"), nullptr);
  ASSERT_TRUE(h.block->signature);
  EXPECT_EQ(h.block->signature->ty, 1);
  EXPECT_EQ(h.block->signature->pubkey, "02ff");
  EXPECT_EQ(h.block->fee, 1000000);
  EXPECT_EQ(h.block->amount, 5);
  ASSERT_TRUE(h.txs);
  ASSERT_EQ(h.txs->size(), 2u);
  EXPECT_EQ((*h.txs)[1].execer, "user.write");
  EXPECT_EQ((*h.txs)[1].fee, 1);
  EXPECT_EQ(h.hashes, (std::vector<std::string>{"h1", "h2"}));
}

// A key selects a field when the two are equal but for case: "ISOK" fills isOK, while "is_ok" and
// "isOK " with its trailing space count as unknown. Unknown members are passed over without an
// error, however their values are nested.
TEST(JsonReader, KeyMatching) {
  struct Case {
    const char* json;
    bool isOK;
    const char* msg;
  };
  // In the "Msg" case no field is spelled that way, so the key folds onto msg and overwrites
  // "exact": the later member wins even when its match is the weaker one. The msg values need no
  // escapes, since the written text expected below is pasted together from them unescaped.
  const Case cases[] = {
      {R"({"isOK":true,"msg":"a"})", true, "a"},
      {R"({"msg":"m","isOK":true,"msg":"n"})", true, "n"},  // out of the record's order, and back
      {R"({"isOk":true})", true, ""},
      {R"({"ISOK":true,"MSG":"b"})", true, "b"},
      {R"({"isok":true,"unknown":{"deep":[1,{"x":null}]},"other":"s"})", true, ""},
      {R"({"msg":"first","msg":"second"})", false, "second"},  // the later one wins
      {R"({"msg":"exact","Msg":"folded"})", false, "folded"},
      {R"({"is_ok":true,"isOK ":true})", false, ""},  // close is not equal
      {R"({"isOK":null,"msg":null})", false, ""},
      {R"({})", false, ""},
  };
  for (const auto& c : cases) {
    Reply r;
    auto res = Unmarshal(c.json, r);
    ASSERT_TRUE(res) << c.json << ": " << res.error().message;
    EXPECT_EQ(r.isOK, c.isOK) << c.json;
    EXPECT_EQ(r.msg, c.msg) << c.json;
    // Written back, the key is the record's own spelling.
    EXPECT_EQ(*Marshal(r), std::string(R"({"isOK":)") + (c.isOK ? "true" : "false") + R"(,"msg":")" + c.msg + R"("})")
        << c.json;
  }
}

// Two fields that differ only in case, so that every spelling of the key folds onto both and only
// an exact match can tell them apart.
struct ExactBeatsFolded {
  std::string lower;
  std::string upper;
  static constexpr auto JsonFields() {
    return std::tuple{Field("key", &ExactBeatsFolded::lower), Field("KEY", &ExactBeatsFolded::upper)};
  }
};

// Were folding tried first, "KEY" would land in lower, the first field declared. The order in
// JsonFields matters too: "Key" equals neither name and goes to the first that folds, so swapping
// the two fields would put "f" into upper.
TEST(JsonReader, ExactKeyIsPreferredOverFoldedOne) {
  ExactBeatsFolded v;
  ASSERT_TRUE(Unmarshal(R"({"KEY":"u","key":"l","Key":"f"})", v));
  EXPECT_EQ(v.upper, "u");
  EXPECT_EQ(v.lower, "f");  // "Key" folds to the first field, after "key" set it
}

// The optional list keeps two states apart: null leaves txs unset, while [] sets it to a list with
// no elements. A plain vector such as hashes is merely empty after null.
TEST(JsonReader, NullAndMissingLeaveZeroValues) {
  Header h;
  ASSERT_TRUE(Unmarshal(R"({"version":null,"block":null,"txs":null,"hashes":null})", h));
  EXPECT_EQ(h.version, 0);
  EXPECT_FALSE(h.block);
  EXPECT_FALSE(h.txs);
  EXPECT_TRUE(h.hashes.empty());
  Header e;
  ASSERT_TRUE(Unmarshal(R"({"txs":[]})", e));
  ASSERT_TRUE(e.txs);
  EXPECT_TRUE(e.txs->empty());
}

// Type errors name the path of fields joined by dots, and list elements add no index: a bad fee in
// any element of txs is "txs.fee". At the top there is no path, so the message says "value". A
// type error does not end the reading, which is how a syntax error further on can still replace
// it.
TEST(JsonReader, ErrorsAreReported) {
  struct Case {
    // A std::string, not a char pointer, because one case ends in a NUL byte: {"version":1} is 13
    // bytes and the case has 14. Taken as a C string it would stop before the NUL and read as
    // valid.
    std::string json;
    const char* error;
  };
  // The digits appear in a message only where a number was the right kind but does not fit, as 1.5
  // for int64. For a broken literal the message names the character that failed and the one due
  // there: in "tru}" that is '}' where 'e' was expected.
  const Case cases[] = {
      {R"({"version":"1"})", "json: cannot unmarshal string into field version of type int64"},
      {R"({"version":true})", "json: cannot unmarshal bool into field version of type int64"},
      {R"({"parentHash":1})", "json: cannot unmarshal number into field parentHash of type string"},
      {R"({"hashes":"h"})", "json: cannot unmarshal string into field hashes of type array"},
      {R"({"hashes":[1]})", "json: cannot unmarshal number into field hashes of type string"},
      {R"({"block":[]})", "json: cannot unmarshal array into field block of type object"},
      {R"({"block":{"signature":{"ty":"1"}}})",
       "json: cannot unmarshal string into field block.signature.ty of type int32"},
      {R"({"txs":[{"fee":1.5}]})", "json: cannot unmarshal number 1.5 into field txs.fee of type int64"},
      // The first type error is reported even though reading went on.
      {R"({"version":"1","parentHash":2})", "json: cannot unmarshal string into field version of type int64"},
      // A syntax error anywhere wins over a type error.
      {R"({"version":"1","parentHash":x})", "invalid character 'x' looking for beginning of value"},
      {R"("text")", "json: cannot unmarshal string into value of type object"},
      {R"([1,2])", "json: cannot unmarshal array into value of type object"},
      {"", "unexpected end of JSON input"},
      {"   \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {R"({"version":1)", "unexpected end of JSON input"},
      {R"({"version")", "unexpected end of JSON input"},
      {R"({"version":1} x)", "invalid character 'x' after top-level value"},
      {R"({"version":1}{})", "invalid character '{' after top-level value"},
      {std::string("{\"version\":1}\0", 14), "invalid character '\\x00' after top-level value"},
      {R"({"version":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"version" 1})", "invalid character '1' after object key"},
      {R"({"version":1 "a":2})", "invalid character '\"' after object key:value pair"},
      {R"({version:1})", "invalid character 'v' looking for beginning of object key string"},
      {R"({"hashes":["a" "b"]})", "invalid character '\"' after array element"},
      {R"({"hashes":["a",]})", "invalid character ']' looking for beginning of value"},
      {R"({"unknown":[1,}]})", "invalid character '}' looking for beginning of value"},
      {R"({"unknown":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"version":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"version":False})", "invalid character 'F' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    Header h;
    auto r = Unmarshal(c.json, h);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.error) << c.json;
  }
}

// Nothing is converted between kinds: the string "true" is no bool and "1.5" is no number.
// Messages use the names float64 and uint64, not the C++ spelling of the member's type.
TEST(JsonReader, ScalarTypeMismatches) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"b":1})", "json: cannot unmarshal number into field b of type bool"},
      {R"({"b":"true"})", "json: cannot unmarshal string into field b of type bool"},
      {R"({"d":"1.5"})", "json: cannot unmarshal string into field d of type float64"},
      {R"({"s":{}})", "json: cannot unmarshal object into field s of type string"},
      {R"({"s":false})", "json: cannot unmarshal bool into field s of type string"},
      {R"({"u64":[1]})", "json: cannot unmarshal array into field u64 of type uint64"},
  };
  for (const auto& c : cases) {
    Scalars s;
    auto r = Unmarshal(c.json, s);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.error) << c.json;
  }
}

// The brackets are never closed, so a reader that only noticed the end of the text would report
// "unexpected end of JSON input". Getting the depth error instead shows that the limit is checked
// on the way down. The largest depth is there to exhaust the stack of a reader that recursed
// without a limit.
TEST(JsonReader, DeepNestingIsAnErrorNotACrash) {
  for (int depth : {1001, 10000, 1000000}) {
    std::string arrays(static_cast<std::size_t>(depth), '[');
    std::string objects;
    for (int i = 0; i < depth; ++i) objects += R"({"a":)";
    Header h;
    // The value of an unknown key is skipped, not stored, yet its nesting is limited as well.
    auto r1 = Unmarshal(R"({"unknown":)" + arrays, h);
    ASSERT_FALSE(r1) << depth;
    EXPECT_EQ(r1.error().message, "exceeded max depth") << depth;
    auto r2 = Parse(arrays);
    ASSERT_FALSE(r2) << depth;
    EXPECT_EQ(r2.error().message, "exceeded max depth") << depth;
    auto r3 = Parse(objects);
    ASSERT_FALSE(r3) << depth;
    EXPECT_EQ(r3.error().message, "exceeded max depth") << depth;
    Query q;
    // The same limit for a value that is captured as raw text.
    auto r4 = Unmarshal(R"({"payload":)" + objects, q);
    ASSERT_FALSE(r4) << depth;
    EXPECT_EQ(r4.error().message, "exceeded max depth") << depth;
  }
  // Reasonable nesting is fine.
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(Parse(ok));
}

TEST(JsonReader, RawCapturesTheValueAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"execer":"e","payload":{"b" : [1, 2.50], "a":"\u0041"}})", R"({"b" : [1, 2.50], "a":"\u0041"})"},
      {R"({"payload":   "text"  })", R"("text")"},
      {R"({"payload":-1.5e3})", "-1.5e3"},
      {R"({"payload":null})", "null"},
      {R"({"payload":[ ]})", "[ ]"},
  };
  for (const auto& [json, raw] : cases) {
    Query q;
    auto r = Unmarshal(json, q);
    ASSERT_TRUE(r) << json << ": " << r.error().message;
    EXPECT_EQ(q.payload.text, raw) << json;
  }
  // Capturing raw text still checks its syntax, so a broken payload fails here and not at some
  // later use.
  Query bad;
  auto r = Unmarshal(R"({"payload":{"a":}})", bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid character '}' looking for beginning of value");
}

TEST(JsonReader, TopLevelScalarsAndLists) {
  std::string s;
  ASSERT_TRUE(Unmarshal(R"( "0xhash" )", s));
  EXPECT_EQ(s, "0xhash");
  auto r = Unmarshal(R"({"hash":"x"})", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "json: cannot unmarshal object into value of type string");
  // The list starts with other elements to show that reading replaces them; appending would give
  // six.
  std::vector<std::int64_t> v{9, 9, 9};
  ASSERT_TRUE(Unmarshal("[1, -2, 3]", v));
  EXPECT_EQ(v, (std::vector<std::int64_t>{1, -2, 3}));
  std::map<std::string, std::int32_t> m;
  ASSERT_TRUE(Unmarshal(R"({"b":2,"a":1})", m));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["a"], 1);
  Value any;
  ASSERT_TRUE(Unmarshal("null", any));
  EXPECT_TRUE(any.is_null());
  // The elements of vector<bool> are proxies, not bool objects, so code that takes a bool& to each
  // element would not compile for this type. It is checked in both directions.
  std::vector<bool> flags;
  ASSERT_TRUE(Unmarshal("[true,false,true]", flags));
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(*Marshal(flags), "[true,false,true]");
  // 40000 is past the int16 maximum of 32767. It has to be an error, since a plain narrowing would
  // give -25536 without notice.
  std::int16_t small = 0;
  auto r16 = Unmarshal("40000", small);
  ASSERT_FALSE(r16);
  EXPECT_EQ(r16.error().message, "json: cannot unmarshal number 40000 into value of type int16");
}

}  // namespace
}  // namespace vg::json
