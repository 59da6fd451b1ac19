// decodeTransaction: amount texts, the payload rewriting order and the stop rule.
#include <gtest/gtest.h>

#include <string>

#include "converters_helpers.hpp"
#include "convert/convert.hpp"

namespace vg::convert {
namespace {

using testing::Compact;
using testing::ReadNode;

// Runs node transactions through decodeTransaction, alone and inside the query and wallet-list
// converters, and compares compact JSON byte for byte. NodeTx wraps a payload in a fixed
// transaction and Out builds the matching expected text, so a row states just the payload and the
// tail. When the payload has an object under Value, one numeric action amount and the miner reward
// become text, then a non-zero amount and the sender are added; otherwise the conversion stops
// before those steps.
std::string DecodeTx(const std::string& node_json) {
  auto tx = ReadNode<rpc::Transaction>(node_json);
  return Compact(decodeTransaction(tx));
}

// A node transaction around a payload, with a sender and the given amount.
std::string NodeTx(const std::string& payload, int64_t amount = 0, int64_t fee = 1000000) {
  // The payload is spliced in unquoted, so a row must pass valid JSON, including the quotes around
  // a text. The amount is written even when it is 0, which lets the rows show that the converter
  // drops it. The default fee of 1000000 is the 0.0100 fixed in Out, so the two must change
  // together.
  return R"({"execer":"coins","payload":)" + payload +
         R"(,"rawPayload":"0x0a","signature":{"ty":1,"pubkey":"02ab","signature":"3045"},"fee":)" +
         std::to_string(fee) + R"(,"expire":0,"nonce":77,"from":"1Sender","to":"1To","amount":)" +
         std::to_string(amount) + "}";
}

const std::string kHead = R"({"execer":"coins","payload":)";
// The tail goes after the to key and holds what depends on the row: amount first, then from, or
// nothing when the conversion stopped early.
std::string Out(const std::string& payload, const std::string& tail) {
  return kHead + payload +
         R"(,"rawpayload":"0x0a","signature":{"ty":1,"pubkey":"02ab","signature":"3045"},"fee":"0.0100","expire":0,"nonce":77,"to":"1To")" +
         tail + "}";
}

TEST(DecodeTransaction, PayloadRewritingCases) {
  // Payload and want are owned strings because Out assembles the expected text at run time; a
  // pointer into its temporary result would dangle.
  struct Case {
    const char* name;
    std::string payload;
    int64_t amount;
    std::string want;
  };
  // For an action amount of 150000000 the wanted text is 1.5000. An amount that is missing or
  // already text does not end the search, but the first numeric one does, so a later action keeps
  // its integer. The reward is separate from that search. An empty Value object is enough to go on
  // and write from, whereas a payload without Value loses both from and its amount of 150000000.
  const Case cases[] = {
      {"fee text, no amount key for amount 0, sender kept",
       R"({"Value":{"Transfer":{"amount":150000000,"to":"x"}},"ty":1})", 0,
       Out(R"({"Value":{"Transfer":{"amount":"1.5000","to":"x"}},"ty":1})", R"(,"from":"1Sender")")},
      {"transaction amount as text", R"({"Value":{"Transfer":{"amount":150000000}},"ty":1})", 150000000,
       Out(R"({"Value":{"Transfer":{"amount":"1.5000"}},"ty":1})", R"(,"amount":"1.5000","from":"1Sender")")},
      {"Transfer without amount: Withdraw next",
       R"({"Value":{"Transfer":{"note":"n"},"Withdraw":{"amount":200000000}}})", 0,
       Out(R"({"Value":{"Transfer":{"note":"n"},"Withdraw":{"amount":"2.0000"}}})", R"(,"from":"1Sender")")},
      {"only the first numeric action amount is rewritten",
       R"({"Value":{"Transfer":{"amount":100000000},"Withdraw":{"amount":200000000}}})", 0,
       Out(R"({"Value":{"Transfer":{"amount":"1.0000"},"Withdraw":{"amount":200000000}}})", R"(,"from":"1Sender")")},
      {"Genesis then Hlock order", R"({"Value":{"Hlock":{"amount":300000000},"Genesis":{"amount":100000000}}})", 0,
       Out(R"({"Value":{"Genesis":{"amount":"1.0000"},"Hlock":{"amount":300000000}}})", R"(,"from":"1Sender")")},
      {"Hlock alone", R"({"Value":{"Hlock":{"amount":300000000}}})", 0,
       Out(R"({"Value":{"Hlock":{"amount":"3.0000"}}})", R"(,"from":"1Sender")")},
      {"a text amount is left and the next key is tried",
       R"({"Value":{"Transfer":{"amount":"5"},"Withdraw":{"amount":100000000}}})", 0,
       Out(R"({"Value":{"Transfer":{"amount":"5"},"Withdraw":{"amount":"1.0000"}}})", R"(,"from":"1Sender")")},
      {"an action that is not an object is skipped", R"({"Value":{"Transfer":7,"Genesis":{"amount":100000000}}})", 0,
       Out(R"({"Value":{"Genesis":{"amount":"1.0000"},"Transfer":7}})", R"(,"from":"1Sender")")},
      {"mining reward", R"({"Value":{"Miner":{"reward":1800000000,"bits":3}},"ty":10})", 0,
       Out(R"({"Value":{"Miner":{"bits":3,"reward":"18.0000"}},"ty":10})", R"(,"from":"1Sender")")},
      {"reward rewritten beside an action amount",
       R"({"Value":{"Miner":{"reward":100000000},"Transfer":{"amount":100000000}}})", 0,
       Out(R"({"Value":{"Miner":{"reward":"1.0000"},"Transfer":{"amount":"1.0000"}}})", R"(,"from":"1Sender")")},
      {"no Value member: unchanged, no amount and no from", R"({"Transfer":{"amount":150000000}})", 150000000,
       Out(R"({"Transfer":{"amount":150000000}})", "")},
      {"Value not an object: stop", R"({"Value":"x"})", 5, Out(R"({"Value":"x"})", "")},
      {"payload null: stop", "null", 5, Out("null", "")},
      {"payload a text: stop", R"("raw text")", 5, Out(R"("raw text")", "")},
      {"keys come out sorted, numbers shortest", R"({"b":1,"a":100000000,"Value":{}})", 0,
       Out(R"({"Value":{},"a":100000000,"b":1})", R"(,"from":"1Sender")")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeTx(NodeTx(c.payload, c.amount)), c.want) << c.name;
  }
}

TEST(DecodeTransaction, AbsentSignatureIsNullAndZeroFeeIsText) {
  // The payload does have a Value object, so from is missing here because the node sent none, not
  // because of the stop rule. The absent fee is still written, as 0.0000.
  auto tx = ReadNode<rpc::Transaction>(R"({"execer":"none","payload":{"Value":{}},"to":"t"})");
  EXPECT_EQ(
      Compact(decodeTransaction(tx)),
      R"({"execer":"none","payload":{"Value":{}},"rawpayload":"","signature":null,"fee":"0.0000","expire":0,"nonce":0,"to":"t"})");
}

TEST(ParseQueryTxRes, DetailWithAmountAlwaysWritten) {
  // The detail's own amount is 0 while the nested transaction has 150000000, so the output shows
  // both rules at once: the detail writes 0.0000, and the transaction's amount is converted
  // separately to 1.5000.
  const std::string node =
      R"({"tx":)" + NodeTx(R"({"Value":{"Transfer":{"amount":150000000}}})", 150000000) +
      R"(,"receipt":{"ty":2,"tyName":"ExecOk","logs":[{"ty":2,"tyName":"LogFee","log":{"prev":{"balance":300000000,"addr":"A"},"current":{"balance":299000000,"addr":"A"}},"rawLog":"0x01"}]},)"
      R"("proofs":["p1"],"height":9,"index":1,"blockTime":1600000000,"amount":0,"fromAddr":"1Sender","actionName":"transfer"})";
  auto detail = ReadNode<rpc::TransactionDetail>(node);
  auto out = ParseQueryTxRes(detail);
  // Ends the test on an error result, since the comparison below dereferences it.
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(
      Compact(*out),
      R"({"tx":)" + Out(R"({"Value":{"Transfer":{"amount":"1.5000"}}})", R"(,"amount":"1.5000","from":"1Sender")") +
          R"(,"receipt":{"ty":2,"tyname":"ExecOk","logs":[{"ty":2,"tyname":"LogFee","log":{"prev":{"balance":"3.0000","frozen":"0.0000","addr":"A"},"current":{"balance":"2.9900","frozen":"0.0000","addr":"A"}},"rawlog":"0x01"}]},)"
          R"("proofs":["p1"],"height":9,"index":1,"blocktime":1600000000,"amount":"0.0000","fromaddr":"1Sender","actionname":"transfer"})");
}

TEST(ParseQueryTxRes, AbsentPartsAndUndecodedReceipt) {
  struct Case {
    const char* name;
    const char* node;
    const char* want;
  };
  // Absent tx and receipt appear as null, but proofs is left out whether the node omits it or
  // sends an empty list. In the second row the type 2 log could be decoded, yet type 13 after it
  // nulls the receipt while the rest of the detail is still returned.
  const Case cases[] = {
      {"no tx, no receipt, no proofs", R"({"height":3,"amount":5000})",
       R"({"tx":null,"receipt":null,"height":3,"index":0,"blocktime":0,"amount":"0.0001","fromaddr":"","actionname":""})"},
      {"undecoded log type makes the receipt null",
       R"({"receipt":{"ty":2,"tyName":"ExecOk","logs":[{"ty":2,"log":{}},{"ty":13,"log":{}}]},"proofs":[]})",
       R"({"tx":null,"receipt":null,"height":0,"index":0,"blocktime":0,"amount":"0.0000","fromaddr":"","actionname":""})"},
  };
  for (const auto& c : cases) {
    auto detail = ReadNode<rpc::TransactionDetail>(c.node);
    EXPECT_EQ(testing::CompactResult(ParseQueryTxRes(detail)), c.want) << c.name;
  }
}

TEST(ParseWalletTxListRes, ListsInOrderAndNullWhenEmpty) {
  struct Case {
    const char* name;
    const char* node;
    const char* want;
  };
  // A log of type 99 nulls the receipt of the second entry without removing the entry or failing
  // the list. The node's keys for the first entry are in a different order from the output, whose
  // order is fixed by the converted record.
  const Case cases[] = {
      {"no list", "{}", R"({"txDetails":null})"},
      {"empty list", R"({"txDetails":[]})", R"({"txDetails":null})"},
      {"two entries in order",
       R"({"txDetails":[{"height":1,"amount":100000000,"txHash":"h1","fromAddr":"f","actionName":"a","blockTime":5,"index":2},{"height":2,"receipt":{"ty":1,"tyName":"ExecPack","logs":[{"ty":99}]}}]})",
       R"({"txDetails":[{"tx":null,"receipt":null,"height":1,"index":2,"blocktime":5,"amount":"1.0000","fromaddr":"f","txhash":"h1","actionname":"a"},{"tx":null,"receipt":null,"height":2,"index":0,"blocktime":0,"amount":"0.0000","fromaddr":"","txhash":"","actionname":""}]})"},
  };
  for (const auto& c : cases) {
    auto list = ReadNode<rpc::WalletTxDetails>(c.node);
    // CompactResult would turn a converter error into text that matches no row, so a failure shows
    // up as a mismatch under the row's name.
    EXPECT_EQ(testing::CompactResult(ParseWalletTxListRes(list)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vg::convert
