// devnode's state machine through its JSON-RPC entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "devnode/glue.hpp"
#include "devnode/node.hpp"
#include "json/json.hpp"
#include "ledger/common/common.hpp"
#include "ledger/types/transaction.hpp"
#include "contract/blacklist.hpp"

namespace vg::devnode {
namespace {

// value() throws on malformed JSON, so a mistake in a test's own text fails that test at once.
Value P(std::string_view json) { return json::Parse(json).value(); }

// The key must be present: find gives null for a missing one, and it is used here without a test.
std::string Str(const Value& v, std::string_view key) { return v.find(key)->as_string(); }
double Num(const Value& v, std::string_view key) { return v.find(key)->as_number(); }

// Each test gets a new node of its own, so heights, balances and labels start afresh and tests
// can't affect one another.
struct Fixture : ::testing::Test {
  Node node{NodeOptions{.wallet_password = "pw"}};

  // Records a failure but doesn't stop the test, returning an empty Value in place of the result.
  // The message names the method and the parameters.
  Value Ok(std::string_view method, std::string_view param = "null") {
    auto r = node.Call(method, P(param));
    EXPECT_TRUE(r.has_value()) << method << " " << param << ": " << (r ? "" : r.error().message);
    return r ? *r : Value();
  }
  std::string Err(std::string_view method, std::string_view param = "null") {
    auto r = node.Call(method, P(param));
    EXPECT_FALSE(r.has_value()) << method << " " << param;
    return r ? std::string() : r.error().message;
  }
  // Relies on the genesis account being the first in the wallet, which is also the one MakeBlock
  // uses.
  std::string Genesis() { return Str(*Ok("Vantrel.GetAccounts").find("wallets")->as_array()[0].find("acc"), "addr"); }
  // The label is pasted into the JSON as it is, so it must hold no quotes or backslashes.
  std::string NewAcc(std::string_view label) {
    return Str(*Ok("Vantrel.NewAccount", R"({"label":")" + std::string(label) + R"("})").find("acc"), "addr");
  }
  // A signed transaction's hex, as a client sends it.
  static std::string Signed(std::string_view execer, ledger::Bytes payload, int64_t fee, int64_t nonce = 7) {
    // A new key on each call gives each transaction another sender, so two calls with equal
    // arguments still make different transactions. The recipient is the sender itself.
    auto key = glue::NewKey();
    ledger::types::Transaction t;
    t.execer = ledger::ToBytes(execer);
    t.payload = std::move(payload);
    t.fee = fee;
    t.nonce = nonce;
    t.to = glue::AddressOf(*key);
    // Signing comes last, since a field changed afterwards would no longer match the signature.
    t.Sign(1, *key);
    return ledger::common::ToHex(ledger::types::Encode(t));
  }
  static ledger::Bytes Action(contract::BlackAction a) { return ledger::types::Encode(a); }
  // Gives the hash or the error message in one string. Tests tell them apart by the leading 0x.
  std::string Send(const std::string& hex) {
    auto r = node.Call("Vantrel.SendTransaction", P(R"({"data":")" + hex + R"("})"));
    return r ? r->as_string() : r.error().message;
  }
};

// Compares whole answers as text, so the order of the keys, the nulls and the echoed id are all
// part of what is checked. A body that can't be parsed is answered with id 0.
TEST_F(Fixture, JsonRpcEnvelope) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"not json", R"({"error":"rpc: invalid request","id":0,"result":null})"},
      {R"({"method":"Vantrel.Nope","params":[null],"id":4})",
       R"({"error":"rpc: can't find method Vantrel.Nope","id":4,"result":null})"},
      {R"({"method":"Vantrel.GetBlockHash","params":[{"height":0},1],"id":0})",
       R"({"error":"ErrInvalidParam","id":0,"result":null})"},
      {R"({"method":"Vantrel.GetWalletStatus","params":[null],"id":0})",
       R"({"error":null,"id":0,"result":{"isAutoMining":false,"isHasSeed":true,"isTicketLock":true,"isWalletLock":false}})"},
  };
  // Handle takes the request text as the server would pass it, whereas most tests use Call and
  // skip the envelope.
  for (const auto& c : cases) EXPECT_EQ(node.Handle(c.body), c.want) << c.body;
}

// Sends coins to a new account and part of them back, then checks balances, block links, receipts
// and both transaction lists against those two transfers.
TEST_F(Fixture, TransfersKeepBalancesAndChainConsistent) {
  const std::string g = Genesis(), a = NewAcc("a");
  auto h1 = Str(Ok("Vantrel.SendToAddress", R"({"from":")" + g + R"(","to":")" + a + R"(","amount":250000000})"),
                "hash");
  auto h2 = Str(Ok("Vantrel.SendToAddress", R"({"from":")" + a + R"(","to":")" + g + R"(","amount":50000000})"),
                "hash");
  EXPECT_NE(h1, h2);
  auto bal = Ok("Vantrel.GetBalance", R"({"addresses":[")" + a + R"("],"execer":"coins"})").as_array()[0];
  // Comes to 199900000: the account received 250000000, sent back 50000000 and paid one fee of
  // 100000. Receiving costs nothing.
  EXPECT_EQ(Num(bal, "balance"), 250000000 - 50000000 - 100000);
  // Spending more than the free balance (genesis has a frozen part) is refused.
  EXPECT_EQ(Err("Vantrel.SendToAddress", R"({"from":")" + a + R"(","to":")" + g + R"(","amount":200000000})"),
            "ErrNoBalance");
  EXPECT_EQ(Err("Vantrel.SendToAddress", R"({"from":")" + g + R"(","to":")" + a + R"(","amount":999999900000000})"),
            "ErrNoBalance");

  auto items = Ok("Vantrel.GetBlocks", R"({"start":0,"end":10,"isDetail":true})").find("items")->as_array();
  // Genesis and the two accepted transfers; the refused ones made no block. The end of 10 is cut
  // to the tip, which is 2.
  ASSERT_EQ(items.size(), 3u);
  // Starts at 1 because the genesis block has no earlier block to compare with.
  for (std::size_t i = 1; i < items.size(); ++i) {
    auto hash = Str(Ok("Vantrel.GetBlockHash", "{\"height\":" + std::to_string(i - 1) + "}"), "hash");
    EXPECT_EQ(Str(*items[i].find("block"), "parentHash"), hash) << i;
  }
  auto detail = Ok("Vantrel.QueryTransaction", R"({"hash":")" + h1 + R"("})");
  EXPECT_EQ(Num(detail, "height"), 1);
  EXPECT_EQ(Str(detail, "fromAddr"), g);
  auto logs = detail.find("receipt")->find("logs")->as_array();
  // An assert and not an expect, because the lines below index into the list.
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(Num(logs[0], "ty"), 2);  // the fee
  EXPECT_EQ(Num(*logs[0].find("log")->find("prev"), "balance") - Num(*logs[0].find("log")->find("current"), "balance"),
            100000);
  // Hashes are found in any letter case and without the prefix.
  std::string upper = h1.substr(2);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(node.Call("Vantrel.GetHexTxByHash", P(R"({"hash":")" + upper + R"("})")).has_value());

  auto by_addr = Ok("Vantrel.GetTxByAddr", R"({"addr":")" + a + R"(","flag":2})").find("txInfos")->as_array();
  // Flag 2 asks for received only. The account also sent h2, which must not show up here.
  ASSERT_EQ(by_addr.size(), 1u);
  EXPECT_EQ(Str(by_addr[0], "hash"), h1);
  auto wallet = Ok("Vantrel.WalletTxList", R"({"count":1,"direction":0})").find("txDetails")->as_array();
  ASSERT_EQ(wallet.size(), 1u);
  // With direction 0 and a count of 1, the newest of the wallet's transactions is expected, which
  // is the transfer back.
  EXPECT_EQ(Str(wallet[0], "txHash"), h2);
}

// The steps share one node and run in order, so each row starts from the state the row before
// left. Moving or removing a row changes what the later ones should expect.
TEST_F(Fixture, LockScopesPasswordAndTimeOut) {
  // An empty want_error means the call must succeed. The two flags are the lock state expected
  // after the step, whether it succeeded or not.
  struct Step {
    std::string method, param, want_error;
    bool wallet_locked, ticket_locked;
  } steps[] = {
      {"Vantrel.Lock", "null", "", true, true},
      {"Vantrel.NewAccount", R"({"label":"x"})", "ErrWalletIsLocked", true, true},
      {"Vantrel.UnLock", R"({"passwd":"bad"})", "ErrInputPassword", true, true},
      {"Vantrel.UnLock", R"({"passwd":"pw","walletOrTicket":true})", "", true, false},
      {"Vantrel.UnLock", R"({"passwd":"pw","timeout":1})", "", false, false},
      {"Vantrel.SetPasswd", R"({"oldPass":"bad","newPass":"pw2"})", "ErrVerifyOldpasswdFail", false, false},
      {"Vantrel.SetPasswd", R"({"oldPass":"pw","newPass":"pw2"})", "", false, false},
  };
  for (const auto& s : steps) {
    auto r = node.Call(s.method, P(s.param));
    EXPECT_EQ(r ? std::string() : r.error().message, s.want_error) << s.method << " " << s.param;
    auto st = Ok("Vantrel.GetWalletStatus");
    EXPECT_EQ(st.find("isWalletLock")->as_bool(), s.wallet_locked) << s.method << " " << s.param;
    EXPECT_EQ(st.find("isTicketLock")->as_bool(), s.ticket_locked) << s.method << " " << s.param;
  }
  // The one-second unlock runs out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(Ok("Vantrel.GetWalletStatus").find("isWalletLock")->as_bool());
  // The wallet has locked itself again by now, and the old password must stay refused: the change
  // made before the time-out still holds.
  EXPECT_EQ(Err("Vantrel.UnLock", R"({"passwd":"pw"})"), "ErrInputPassword");
  Ok("Vantrel.UnLock", R"({"passwd":"pw2"})");
}

// Sends one good transaction, then a table of bad ones, and checks that the chain has grown by the
// good one alone.
TEST_F(Fixture, SentTransactionsAreCheckedBeforeTheyCount) {
  const std::string good = Signed("user.demo", ledger::ToBytes("payload"), 1000000);
  const std::string hash = Send(good);
  // Stops the test if the send was refused, because hash would then hold an error message and the
  // lookups below would make no sense.
  ASSERT_EQ(hash.rfind("0x", 0), 0u) << hash;
  EXPECT_EQ(Send(good), "ErrTxExist");

  // Has an executor and a fee but is never signed, so the missing signature is what gets it
  // refused.
  ledger::types::Transaction unsigned_tx;
  unsigned_tx.execer = ledger::ToBytes("user.demo");
  unsigned_tx.fee = 1000000;
  // Each row is meant to fail for one reason. The oversized payload, for instance, comes with a
  // very large fee, so that the fee can't be what refuses it.
  struct Case {
    std::string name, hex, want;
  } cases[] = {
      {"not hex", "0xzz", "ErrDecode"},
      {"not a transaction", "0xffffffff", "ErrDecode"},
      {"unsigned", ledger::common::ToHex(ledger::types::Encode(unsigned_tx)), "ErrSign"},
      {"executor", Signed("nobody", {}, 1000000), "ErrExecNameNotAllow"},
      {"fee", Signed("user.demo", {}, 99999), "ErrTxFeeTooLow"},
      {"size", Signed("user.demo", ledger::Bytes(100001, 'x'), 1000000000), "ErrTxMsgSizeTooBig"},
  };
  for (const auto& c : cases) EXPECT_EQ(Send(c.hex), c.want) << c.name;
  // Height 1 is the good transaction's block. The resend and the table's rows added none.
  EXPECT_EQ(Num(Ok("Vantrel.GetLastHeader"), "height"), 1);
  auto tx = *Ok("Vantrel.QueryTransaction", R"({"hash":")" + hash + R"("})").find("tx");
  EXPECT_EQ(Str(tx, "execer"), "user.demo");
  // This executor isn't simulated, so its payload comes back as plain text.
  EXPECT_EQ(Str(tx, "payload"), "payload");
  EXPECT_EQ(Ok("Vantrel.GetHexTxByHash", R"({"hash":")" + hash + R"("})").as_string(), good);
}

TEST_F(Fixture, LargeIntegersAreReportedExactly) {
  // Comes to 9223372036854775801. Doubles of this size are 1024 apart, so passing through one
  // would turn it into 9223372036854775808.
  const int64_t nonce = 9223372036854775807 - 6;  // not a double
  const std::string hash = Send(Signed("user.demo", ledger::ToBytes("p"), 1000000, nonce));
  ASSERT_EQ(hash.rfind("0x", 0), 0u) << hash;
  const std::string text = node.Handle(R"({"method":"Vantrel.QueryTransaction","params":[{"hash":")" + hash +
                                       R"("}],"id":0})");
  // Searches the raw answer, because reading the number through as_number would round it and hide
  // the very error looked for.
  EXPECT_NE(text.find("\"nonce\":9223372036854775801,"), std::string::npos) << text;
  EXPECT_EQ(text.find("exact-int"), std::string::npos) << text;
}

// Creates two organisations, moves credit between them and checks both credits after each attempt,
// refused ones included.
TEST_F(Fixture, BlacklistContract) {
  using contract::BlackAction;
  using contract::Org;
  using contract::Transaction;
  auto create = [&](std::string id, int64_t credit) {
    return Send(Signed("user.blacklist",
                       Action(BlackAction{"createOrg", Org{.orgId = id, .orgName = "n" + id, .orgCredit = credit}}),
                       1000000));
  };
  auto transfer = [&](std::string from, std::string to, int64_t credit) {
    return Send(Signed("user.blacklist",
                       Action(BlackAction{"transfer", Transaction{.from = from, .to = to, .credit = credit}}),
                       1000000));
  };
  // Gives the credit as text, or the error message if the query fails, so one string comparison
  // covers both. A missing orgCredit counts as 0, as the contract leaves out zero.
  auto credit = [&](std::string id) {
    auto r = node.Call(
        "Vantrel.Query",
        P(R"({"execer":"user.blacklist","funcName":"queryOrgById","payload":{"orgId":")" + id + R"("}})"));
    if (!r) return std::string(r.error().message);
    const Value* c = r->find("orgCredit");
    return std::to_string(c ? static_cast<int64_t>(c->as_number()) : 0);
  };
  EXPECT_EQ(create("o1", 10).substr(0, 2), "0x");
  EXPECT_EQ(create("o2", 0).substr(0, 2), "0x");
  EXPECT_EQ(create("o1", 5), "ErrOrgExists");
  // The rows build on one another. From 10 and 0, the first transfer gives 6 and 4, the three
  // refused ones leave that alone, and the last moves 6 to give 0 and 10.
  struct Case {
    std::string from, to;
    int64_t amount;
    std::string want_error, o1, o2;
  } cases[] = {
      {"o1", "o2", 4, "", "6", "4"},
      {"o2", "o1", 5, "ErrInsufficientCredit", "6", "4"},
      {"o1", "o9", 1, "ErrOrgNotFound", "6", "4"},
      {"o1", "o1", 1, "ErrInvalidParam", "6", "4"},
      {"o1", "o2", 6, "", "0", "10"},
  };
  for (const auto& c : cases) {
    auto got = transfer(c.from, c.to, c.amount);
    // An accepted transfer returns a hash, which is turned into an empty string here to match
    // want_error.
    EXPECT_EQ(got.rfind("0x", 0) == 0 ? std::string() : got, c.want_error) << c.from << "->" << c.to << " " << c.amount;
    EXPECT_EQ(credit("o1"), c.o1) << c.from << "->" << c.to << " " << c.amount;
    EXPECT_EQ(credit("o2"), c.o2) << c.from << "->" << c.to << " " << c.amount;
  }
  EXPECT_EQ(credit("o3"), "ErrOrgNotFound");
  // An action the contract does not know, and bytes that are no action.
  EXPECT_EQ(Send(Signed("user.blacklist", Action(BlackAction{"burn", Org{.orgId = "o1"}}), 1000000)),
            "ErrActionNotSupport");
  // Bytes that don't decode must give another error than a well-formed action with an unknown
  // name, which is the case above.
  EXPECT_EQ(Send(Signed("user.blacklist", ledger::Bytes{0xff, 0xff}, 1000000)), "ErrActionDecode");
}


// A node that keeps few blocks: the oldest are pruned, lookups of them answer
// as for data the node does not have, and what is kept answers as it did when
// it was made, to the byte.
TEST(KeptBlocks, OldestArePrunedAndRecentOnesAnswerTheSame) {
  // Each row runs 12 transfers on a node of its own, 13 blocks with genesis. A limit of 5 leaves
  // heights 8 to 12, and a limit of 20 prunes nothing. A kept of -1 means the exact number isn't
  // fixed and only its bounds are checked.
  struct Case {
    std::string name;
    NodeOptions opt;
    int transfers;
    int64_t kept;  // blocks kept at the end (genesis included while it is)
  } cases[] = {
      {"by count", NodeOptions{.keep_blocks = 5}, 12, 5},
      {"all kept", NodeOptions{.keep_blocks = 20}, 12, 13},
      // A signed transfer encodes to well over 100 bytes: 600 bytes hold fewer than 6.
      {"by bytes", NodeOptions{.keep_blocks = 1000, .keep_bytes = 600}, 12, -1},
  };
  for (const auto& c : cases) {
    Node node(c.opt);
    auto call = [&](std::string_view method, const std::string& param) {
      return node.Handle(R"({"method":")" + std::string(method) + R"(","params":[)" + param + R"(],"id":1})");
    };
    auto result = [&](std::string_view method, const std::string& param) {
      return json::Parse(call(method, param)).value();
    };
    const std::string g = Str(
        *result("Vantrel.GetAccounts", "null").find("result")->find("wallets")->as_array()[0].find("acc"), "addr");
    const std::string to = glue::AddressOf(*glue::NewKey());
    std::vector<std::string> hashes;
    std::vector<std::string> at_commit;  // each transaction's answer right after its block was made
    for (int i = 0; i < c.transfers; ++i) {
      // The transfers are alike in sender, recipient and amount. Their random nonces give them
      // different hashes, without which the second would be refused as a duplicate.
      auto r = result("Vantrel.SendToAddress", R"({"from":")" + g + R"(","to":")" + to + R"(","amount":1000})");
      ASSERT_TRUE(r.find("result")->is_object()) << c.name << " " << call("Vantrel.GetLastHeader", "null");
      hashes.push_back(Str(*r.find("result"), "hash"));
      at_commit.push_back(call("Vantrel.QueryTransaction", R"({"hash":")" + hashes.back() + R"("})"));
    }
    // Genesis has height 0 and each transfer makes one block, so the tip equals the number of
    // transfers.
    const int64_t tip = c.transfers;
    EXPECT_EQ(Num(*result("Vantrel.GetLastHeader", "null").find("result"), "height"), tip) << c.name;
    int64_t first = 0;
    // Finds the lowest kept height by asking upwards from 0 until an answer has no error. When 5
    // of 13 blocks are kept, it stops at 8 and kept is 12 - 8 + 1 = 5.
    while (first <= tip &&
           result("Vantrel.GetBlockHash", "{\"height\":" + std::to_string(first) + "}").find("error")->is_string()) {
      ++first;
    }
    const int64_t kept = tip - first + 1;
    if (c.kept > 0) {
      EXPECT_EQ(kept, c.kept) << c.name;
    } else {
      // At least one block must remain, however small the byte limit.
      EXPECT_GE(kept, 1) << c.name;
      EXPECT_LT(kept, 6) << c.name;
    }
    // Every height from the first kept one on is there; below it nothing is.
    for (int64_t h = first; h <= tip; ++h) {
      EXPECT_TRUE(result("Vantrel.GetBlockHash", "{\"height\":" + std::to_string(h) + "}").find("result")->is_object())
          << c.name << " " << h;
    }
    auto headers = [&](int64_t start) {
      return call("Vantrel.GetHeaders",
                  "{\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(tip) + ",\"isDetail\":false}");
    };
    EXPECT_EQ(json::Parse(headers(first)).value().find("result")->find("items")->as_array().size(),
              static_cast<std::size_t>(kept))
        << c.name;
    if (first > 0) {
      // A range that begins one below the first kept block is refused as a whole. The start isn't
      // moved up the way a far end is cut down.
      EXPECT_EQ(headers(first - 1), R"({"error":"ErrBlockNotFound","id":1,"result":null})") << c.name;
      // The first transfer was at height 1, below the first kept block in the rows that prune, so
      // it must be gone from the lookup by hash as well.
      EXPECT_EQ(call("Vantrel.QueryTransaction", R"({"hash":")" + hashes.front() + R"("})"),
                R"({"error":"ErrTxNotExist","id":1,"result":null})")
          << c.name;
      EXPECT_EQ(call("Vantrel.WalletTxList", R"({"fromTx":")" + hashes.front() + R"(","count":1,"direction":1})"),
                R"({"error":"ErrTxNotExist","id":1,"result":null})")
          << c.name;
    }
    // Transactions of kept blocks (height i + 1) answer as when they were made.
    for (int i = 0; i < c.transfers; ++i) {
      // Transfer i sits at height i + 1, so with heights 8 to 12 kept, i from 7 to 11 is compared.
      if (i + 1 >= first) {
        EXPECT_EQ(call("Vantrel.QueryTransaction", R"({"hash":")" + hashes[i] + R"("})"), at_commit[i])
            << c.name << " " << i;
      }
    }
    // The lists by address and of the wallet see the kept transactions only, newest first.
    auto infos = result("Vantrel.GetTxByAddr", R"({"addr":")" + to + R"(","flag":2})")
                     .find("result")
                     ->find("txInfos")
                     ->as_array();
    // Genesis pays nothing to this address. While it is kept there is one block more than there
    // are transfers: 13 kept blocks give 12 entries. Once it is pruned, the two numbers are equal.
    ASSERT_EQ(infos.size(), static_cast<std::size_t>(std::min(kept, tip))) << c.name;
    EXPECT_EQ(Str(infos.front(), "hash"), hashes.back()) << c.name;
    // The oldest entry is at the first kept height, or at 1 if genesis is still kept, as height 0
    // has no transfer to this address.
    EXPECT_EQ(Num(infos.back(), "height"), std::max<int64_t>(first, 1)) << c.name;
    auto wallet = result("Vantrel.WalletTxList", R"({"count":0,"direction":0})")
                      .find("result")
                      ->find("txDetails")
                      ->as_array();
    // Here genesis does count, since its block involves the wallet's own account. The size is
    // therefore kept, without the minimum used above.
    EXPECT_EQ(wallet.size(), static_cast<std::size_t>(kept)) << c.name;
  }
}

// A transaction is kept as its encoding: decoded again, it is the one that was
// made or accepted, so its answers are built from the same fields.
TEST(KeptBlocks, EncodingDecodesToTheSameTransaction) {
  auto key = glue::NewKey();
  const std::string to = glue::AddressOf(*glue::NewKey());
  ledger::types::Transaction sent;
  sent.execer = ledger::ToBytes("user.demo");
  sent.payload = ledger::ToBytes(R"({"any":"bytes"})");
  sent.fee = 1000000;
  sent.expire = 1234;
  sent.nonce = 9223372036854775807 - 3;
  sent.to = to;
  sent.Sign(1, *key);
  // Covers three ways a transaction comes about: made and signed by the node, made without a key,
  // and accepted from a client's hex. The signed row has a negative nonce and the accepted one a
  // nonce near the top of the range, so both must survive the encoding.
  struct Case {
    std::string name;
    glue::Tx tx;
  } cases[] = {
      {"signed", glue::Make("coins", ledger::ToBytes(R"({"Value":{"Transfer":{"amount":5}},"ty":1})"), 100000, -7, to,
                            key.get())},
      {"unsigned", glue::Make("coins", ledger::ToBytes("{}"), 0, 0, to, nullptr)},
      {"accepted", glue::Accept(ledger::common::ToHex(ledger::types::Encode(sent)), 100000).value()},
  };
  for (const auto& c : cases) {
    auto back = glue::Decode(c.tx.encoded);
    ASSERT_TRUE(back.has_value()) << c.name;
    const auto fields = [](const glue::Tx& t) {
      // Compares the fields worked out while decoding, such as sender and hash, along with the
      // stored ones. tie holds references, so both transactions must outlive the comparison. A
      // field added to glue::Tx has to be added here to be covered.
      return std::tie(t.execer, t.payload, t.fee, t.expire, t.nonce, t.to, t.has_sig, t.sig_ty, t.pubkey, t.sig, t.from,
                      t.hash, t.encoded);
    };
    EXPECT_TRUE(fields(*back) == fields(c.tx)) << c.name;
  }
  // Bytes that are no transaction must give an empty result, which GetBlocks depends on when it
  // falls back to an empty one.
  EXPECT_FALSE(glue::Decode(ledger::Bytes{0xff, 0xff, 0xff}).has_value());
}

// A transfer's payload is answered as its bytes: the value decoded from them
// again is written back to the same text.
TEST_F(Fixture, PayloadIsAnsweredAsItsBytes) {
  const std::string g = Genesis(), a = NewAcc("a");
  // The note has quotes, which must be escaped, and a letter outside ASCII, the places where
  // writing the JSON a second time could give other text.
  auto h = Str(Ok("Vantrel.SendToAddress",
                  R"({"from":")" + g + R"(","to":")" + a + R"(","amount":250000000,"note":"n \"q\" é"})"),
               "hash");
  const std::string text = node.Handle(R"({"method":"Vantrel.QueryTransaction","params":[{"hash":")" + h +
                                       R"("}],"id":0})");
  auto detail = json::Parse(text).value();
  // rawPayload is the hex of the payload's bytes, and it serves as the reference for the payload
  // field.
  auto raw = ledger::common::HexToBytes(Str(*detail.find("result")->find("tx"), "rawPayload")).value();
  const std::string bytes(raw.begin(), raw.end());
  // Looks in the raw answer, since parsing it would lose the exact spelling. The key before and
  // the comma after make sure the whole value is matched and not just a part of it.
  EXPECT_NE(text.find("\"payload\":" + bytes + ","), std::string::npos) << text;
}


// A block made on its own chains onto the tip like any other, and costs the
// genesis account only the fee.
TEST_F(Fixture, BlocksMadeOnTheirOwnExtendTheChain) {
  const Value before = Ok("Vantrel.GetLastHeader", "{}");
  const std::string acc = Genesis();
  // Asks the node anew on each call, so it can be used both before and after the blocks are made.
  auto balance = [&] {
    return Num(Ok("Vantrel.GetBalance", R"({"addresses":[")" + acc + R"("],"execer":"coins"})").as_array()[0],
               "balance");
  };
  const double coins = balance();
  // MakeBlock returns the tip after its attempt. A refused transfer would return the old height,
  // so the increase also shows that the block was made.
  EXPECT_EQ(node.MakeBlock(), Num(before, "height") + 1);
  EXPECT_EQ(node.MakeBlock(), Num(before, "height") + 2);
  const Value after = Ok("Vantrel.GetLastHeader", "{}");
  EXPECT_EQ(Num(after, "height"), Num(before, "height") + 2);
  const Value headers = Ok("Vantrel.GetHeaders", R"({"start":)" + std::to_string(int(Num(before, "height"))) +
                                                     R"(,"end":)" + std::to_string(int(Num(after, "height"))) +
                                                     R"(,"isDetail":false})");
  const auto& items = headers.find("items")->as_array();
  // The range runs from the old tip to the new one, both included: the old block and the two new
  // ones.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Str(items[1], "parentHash"), Str(before, "hash"));
  EXPECT_EQ(Str(items[2], "hash"), Str(after, "hash"));
  // Each block costs its fee of 100000. The one unit transferred goes back to the same account and
  // so doesn't show.
  EXPECT_EQ(balance(), coins - 2 * 100000);
}

}  // namespace
}  // namespace vg::devnode
