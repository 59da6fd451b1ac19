// decodeLog (the type table, typed accounts, the give-up), constructAccFromLog,
// decodeAccount and ParseBlockDetail.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "converters_helpers.hpp"
#include "convert/convert.hpp"

namespace vg::convert {
namespace {

using testing::Compact;
using testing::ReadNode;

// The receipt converted, as compact JSON; "null" when decodeLog gave up.
std::string DecodeReceipt(const std::string& node_json) {
  auto r = ReadNode<rpc::ReceiptDataResult>(node_json);
  auto out = decodeLog(r.ty, r.tyName, r.logs);
  return out ? Compact(*out) : "null";
}

// What decodeLog makes of a log by its type: the content passed through, prev and current turned
// into accounts, the same with execAddr in front, or the whole receipt given up.
enum class Kind { kPass, kTransfer, kExec, kUndecoded };

// The type table written out a second time, apart from the converter, so that a change on one side
// shows as a failed test. A type added to decodeLog must be added here too. The gaps count: 313
// and 315 are transfers, but 314 between them is undecoded.
Kind Expected(int ty) {
  auto in = [ty](int lo, int hi) { return ty >= lo && ty <= hi; };
  if (ty == 1 || ty == 4 || in(111, 114) || in(211, 213) || in(310, 312) || in(330, 332)) return Kind::kPass;
  if (ty == 2 || ty == 3 || ty == 5 || ty == 11 || ty == 313 || ty == 315) return Kind::kTransfer;
  if (in(6, 10) || ty == 12 || in(316, 322)) return Kind::kExec;
  return Kind::kUndecoded;
}

TEST(DecodeLog, EveryTypeNumberConvertsByTheTable) {
  // The content is the same for the whole loop, so the type number alone decides the output. Its
  // keys are not in alphabetical order and z belongs to no typed log, which shows what gets sorted
  // and what gets dropped.
  const std::string content =
      R"({"prev":{"balance":100000000,"addr":"A"},"current":{"balance":200000000,"addr":"A"},"execaddr":"E","z":1})";
  // Runs past both ends of the table and through its gaps, zero and negative numbers included.
  for (int ty = -3; ty <= 400; ++ty) {
    std::string got = DecodeReceipt(R"({"ty":2,"tyName":"ExecOk","logs":[{"ty":)" + std::to_string(ty) +
                                    R"(,"tyName":"N","log":)" + content + R"(,"rawLog":"0xff"}]})");
    std::string head = R"({"ty":2,"tyname":"ExecOk","logs":[{"ty":)" + std::to_string(ty) + R"(,"tyname":"N","log":)";
    std::string tail = R"(,"rawlog":"0xff"}]})";
    // Closes the log object but does not open it: the transfer case puts a bare brace in front,
    // the exec case a brace with execAddr. 100000000 units become 1.0000, and frozen, which the
    // input lacks, is written as 0.0000.
    std::string accounts =
        R"("prev":{"balance":"1.0000","frozen":"0.0000","addr":"A"},"current":{"balance":"2.0000","frozen":"0.0000","addr":"A"}})";
    switch (Expected(ty)) {
      // Values that pass through keep their form, so the balance stays the integer 100000000. The
      // members come out sorted by key at both levels, which puts current before prev.
      case Kind::kPass:
        EXPECT_EQ(
            got,
            head +
                R"({"current":{"addr":"A","balance":200000000},"execaddr":"E","prev":{"addr":"A","balance":100000000},"z":1})" +
                tail)
            << "type " << ty;
        break;
      // Neither execaddr nor z survives in a transfer log.
      case Kind::kTransfer: EXPECT_EQ(got, head + "{" + accounts + tail) << "type " << ty; break;
      case Kind::kExec: EXPECT_EQ(got, head + R"({"execAddr":"E",)" + accounts + tail) << "type " << ty; break;
      case Kind::kUndecoded: EXPECT_EQ(got, "null") << "type " << ty; break;
    }
  }
}

TEST(DecodeLog, Cases) {
  struct Case {
    const char* name;
    const char* node;
    const char* want;
  };
  // An account's balance and frozen are written as 0.0000 when the node sent none, while a missing
  // addr or currency leaves no member. The string balance "9" counts as 0, currency -2.9 is cut to
  // -2, and frozen -1 prints as -0.0000 because the sign survives the rounding. Saturation follows
  // the width of the member: 1e30 becomes 2147483647 in currency, and 1e300 becomes INT64_MAX
  // units in balance, printed as 92233720368.5478.
  const Case cases[] = {
      {"2 then 13: the whole receipt is null",
       R"({"ty":2,"logs":[{"ty":2,"log":{"prev":{},"current":{}}},{"ty":13,"log":{}}]})", "null"},
      {"13 first: null without looking further", R"({"ty":2,"logs":[{"ty":13},{"ty":2}]})", "null"},
      {"2 then 4: two logs, the second unchanged",
       R"({"ty":2,"tyName":"ExecOk","logs":[{"ty":2,"tyName":"LogFee","log":{"prev":{"balance":5000},"current":{}}},{"ty":4,"tyName":"LogGenesis","log":{"b":[1,2],"a":null}}]})",
       R"({"ty":2,"tyname":"ExecOk","logs":[{"ty":2,"tyname":"LogFee","log":{"prev":{"balance":"0.0001","frozen":"0.0000"},"current":{"balance":"0.0000","frozen":"0.0000"}},"rawlog":""},{"ty":4,"tyname":"LogGenesis","log":{"a":null,"b":[1,2]},"rawlog":""}]})"},
      {"no logs: logs null", R"({"ty":1,"tyName":"ExecPack"})", R"({"ty":1,"tyname":"ExecPack","logs":null})"},
      {"empty logs: logs null", R"({"ty":0,"tyName":"ExecErr","logs":[]})",
       R"({"ty":0,"tyname":"ExecErr","logs":null})"},
      {"execAddr in camel case is not read",
       R"({"ty":2,"logs":[{"ty":6,"log":{"execAddr":"E","prev":{},"current":{}}}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":6,"tyname":"","log":{"prev":{"balance":"0.0000","frozen":"0.0000"},"current":{"balance":"0.0000","frozen":"0.0000"}},"rawlog":""}]})"},
      {"execaddr of another kind is empty", R"({"ty":2,"logs":[{"ty":7,"log":{"execaddr":5,"prev":{},"current":{}}}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":7,"tyname":"","log":{"prev":{"balance":"0.0000","frozen":"0.0000"},"current":{"balance":"0.0000","frozen":"0.0000"}},"rawlog":""}]})"},
      {"account with only balance",
       R"({"ty":2,"logs":[{"ty":3,"log":{"prev":{"balance":123456789},"current":{"balance":123456789}}}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":3,"tyname":"","log":{"prev":{"balance":"1.2346","frozen":"0.0000"},"current":{"balance":"1.2346","frozen":"0.0000"}},"rawlog":""}]})"},
      {"currency copied, members of another kind read as 0 or empty",
       R"({"ty":2,"logs":[{"ty":2,"log":{"prev":{"currency":1,"balance":"9","frozen":250000000,"addr":7},"current":{"currency":-2.9,"frozen":-1}}}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":2,"tyname":"","log":{"prev":{"currency":1,"balance":"0.0000","frozen":"2.5000"},"current":{"currency":-2,"balance":"0.0000","frozen":"-0.0000"}},"rawlog":""}]})"},
      {"huge numbers saturate instead of overflowing",
       R"({"ty":2,"logs":[{"ty":2,"log":{"prev":{"currency":1e30,"balance":1e300},"current":{"currency":-1e30,"balance":-1e300}}}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":2,"tyname":"","log":{"prev":{"currency":2147483647,"balance":"92233720368.5478","frozen":"0.0000"},"current":{"currency":-2147483648,"balance":"-92233720368.5478","frozen":"0.0000"}},"rawlog":""}]})"},
      // Malformed typed logs: the service's own choice, documented in models.hpp.
      {"typed log whose content is not an object passes through",
       R"({"ty":2,"logs":[{"ty":2,"log":"oops"},{"ty":8,"log":null},{"ty":5,"log":[1]}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":2,"tyname":"","log":"oops","rawlog":""},{"ty":8,"tyname":"","log":null,"rawlog":""},{"ty":5,"tyname":"","log":[1],"rawlog":""}]})"},
      {"a repeated account replaces the first, a camel-case Prev is not read",
       R"({"ty":2,"logs":[{"ty":2,"log":{"prev":{"balance":100000000,"addr":"A"},"prev":{"frozen":100000000}}},{"ty":3,"log":{"Prev":{"balance":1},"current":{"addr":"C"}}}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":2,"tyname":"","log":{"prev":{"balance":"0.0000","frozen":"1.0000"}},"rawlog":""},{"ty":3,"tyname":"","log":{"current":{"balance":"0.0000","frozen":"0.0000","addr":"C"}},"rawlog":""}]})"},
      {"missing or malformed prev/current are left out",
       R"({"ty":2,"logs":[{"ty":2,"log":{"current":{"balance":1}}},{"ty":9,"log":{"execaddr":"E","prev":3}}]})",
       R"({"ty":2,"tyname":"","logs":[{"ty":2,"tyname":"","log":{"current":{"balance":"0.0000","frozen":"0.0000"}},"rawlog":""},{"ty":9,"tyname":"","log":{"execAddr":"E"},"rawlog":""}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeReceipt(c.node), c.want) << c.name;
  }
}

TEST(DecodeAccount, AbsentAndPresentAccounts) {
  // An absent account still gives zero amounts, while currency and addr are left out.
  EXPECT_EQ(Compact(decodeAccount(std::nullopt, kCoin)), R"({"balance":"0.0000","frozen":"0.0000"})");
  rpc::Account acc{3, 250000000, 1, "1Addr"};
  EXPECT_EQ(Compact(decodeAccount(acc, kCoin)),
            R"({"currency":3,"balance":"2.5000","frozen":"0.0000","addr":"1Addr"})");
  // The second argument is the divisor: with 100, the same balance gives 250000000 / 100 =
  // 2500000.0000 and the one frozen unit gives 0.0100. With kCoin that unit rounds to 0.0000.
  EXPECT_EQ(Compact(decodeAccount(acc, 100)),
            R"({"currency":3,"balance":"2500000.0000","frozen":"0.0100","addr":"1Addr"})");
}

TEST(ConstructAccFromLog, ReadsTheNamedMember) {
  auto log = ReadNode<rpc::ReceiptLogResult>(
      R"({"ty":2,"log":{"prev":{"currency":2,"balance":10.9,"frozen":-3.7,"addr":"P"},"current":{"addr":"C"}}})");
  auto prev = constructAccFromLog(log, "prev");
  ASSERT_TRUE(prev.has_value());
  EXPECT_EQ(prev->currency, 2);
  EXPECT_EQ(prev->balance, 10);  // truncated toward zero
  EXPECT_EQ(prev->frozen, -3);
  EXPECT_EQ(prev->addr, "P");
  auto cur = constructAccFromLog(log, "current");
  ASSERT_TRUE(cur.has_value());
  EXPECT_EQ(cur->balance, 0);
  EXPECT_EQ(cur->addr, "C");
  // A missing member gives no account at all, unlike current above, which is present without a
  // balance and reads as 0. The decodeLog cases show the same difference: an absent prev is left
  // out, an empty one prints zeros.
  EXPECT_FALSE(constructAccFromLog(log, "next").has_value());
}

TEST(ParseBlockDetail, Cases) {
  struct Case {
    const char* name;
    const char* node;
    const char* want;
  };
  // Empty lists come out as null, the same as absent ones. A receipt that can't be decoded, here
  // the one with type 400, becomes null in its place, so the entries after it keep their index.
  // The key Items is taken as items, whereas Prev inside a log's content is not taken as prev. The
  // amount of 1 in the Transfer payload is converted too, and 1 / 1e8 prints as "0.0000".
  const Case cases[] = {
      {"no blocks", "{}", R"({"items":null})"},
      {"empty item list", R"({"items":[]})", R"({"items":null})"},
      {"block without txs and receipts",
       R"({"items":[{"block":{"version":1,"parentHash":"p","txHash":"t","stateHash":"s","height":7,"blockTime":99,"txs":[]},"recipts":[]}]})",
       R"({"items":[{"block":{"version":1,"parenthash":"p","txhash":"t","statehash":"s","height":7,"blocktime":99,"txs":null},"receipts":null}]})"},
      {"absent block", R"({"items":[{"recipts":null}]})", R"({"items":[{"block":null,"receipts":null}]})"},
      {"txs in order, receipts keep null entries",
       R"({"items":[{"block":{"height":1,"txs":[{"execer":"a","fee":1,"payload":null},{"execer":"b","fee":2,"payload":{"Value":{"Transfer":{"amount":1}}},"from":"F","amount":3}]},)"
       R"("recipts":[{"ty":2,"tyName":"ExecOk","logs":[{"ty":1,"log":"e"}]},{"ty":2,"logs":[{"ty":400}]},null]}]})",
       R"({"items":[{"block":{"version":0,"parenthash":"","txhash":"","statehash":"","height":1,"blocktime":0,"txs":[)"
       R"({"execer":"a","payload":null,"rawpayload":"","signature":null,"fee":"0.0000","expire":0,"nonce":0,"to":""},)"
       R"({"execer":"b","payload":{"Value":{"Transfer":{"amount":"0.0000"}}},"rawpayload":"","signature":null,"fee":"0.0000","expire":0,"nonce":0,"to":"","amount":"0.0000","from":"F"}]},)"
       R"("receipts":[{"ty":2,"tyname":"ExecOk","logs":[{"ty":1,"tyname":"","log":"e","rawlog":""}]},null,null]}]})"},
      // The list is converted as it is read; a key read again replaces it, as
      // it replaces any list.
      {"items twice: the last list", R"({"items":[{"block":{"height":1}}],"Items":[{"block":{"height":2}}]})",
       R"({"items":[{"block":{"version":0,"parenthash":"","txhash":"","statehash":"","height":2,"blocktime":0,"txs":null},"receipts":null}]})"},
      {"items, then null", R"({"items":[{"block":{"height":1}}],"items":null})", R"({"items":null})"},
  };
  for (const auto& c : cases) {
    auto reply = ReadNode<BlockDetailsAsRead>(c.node);
    // A failed conversion becomes the text "error: " and its message, so it shows up as a plain
    // mismatch under the case's name.
    EXPECT_EQ(testing::CompactResult(ParseBlockDetail(reply)), c.want) << c.name;
  }
}

// The warnings of a block list's conversion wait for AfterRead, then come
// once each, in the order met, also those of a list that a later one replaced.
TEST(ParseBlockDetail, WarningsWaitForTheEndOfTheRead) {
  // Builds a block whose one receipt has one log of type ty. The numbers 901 to 903 lie outside
  // the type table, so each of them costs its receipt and causes one warning.
  auto unknown = [](int ty) {
    return R"({"block":{"height":1},"recipts":[{"ty":2,"logs":[{"ty":)" + std::to_string(ty) + R"(,"log":{}}]}]})";
  };
  // The key items comes twice: the list with 901 is replaced by the one with 902 and 903, yet its
  // warning must still appear.
  const std::string node = R"({"items":[)" + unknown(901) + R"(],"items":[)" + unknown(902) + "," + unknown(903) + "]}";
  ::testing::internal::CaptureStdout();
  auto reply = ReadNode<BlockDetailsAsRead>(node);
  // Ends this capture before the next begins, as gtest allows one capture of stdout at a time. The
  // leading :: is needed because plain testing means vg::convert::testing here.
  const std::string during = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  reply.AfterRead();
  // The second call must add nothing; the search for repeats below would find a warning printed
  // again.
  reply.AfterRead();
  const std::string after = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(during, "");
  size_t at = 0;
  for (int ty : {901, 902, 903}) {
    const std::string text = "---The log with vlaue:" + std::to_string(ty) + " is not decoded";
    // Searching from the last hit rather than from 0 checks the order: a 902 printed ahead of 901
    // would not be found.
    const size_t found = after.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << after;
    // Starts one character past the hit and runs to the end of the output, so it finds a repeat
    // wherever it follows.
    EXPECT_EQ(after.find(text, found + 1), std::string::npos) << "twice: " << text;
    at = found;
  }
  // The blocks left are those of 902 and 903. Each keeps its receipt as a null entry, so giving up
  // a receipt does not shorten the list.
  EXPECT_EQ(
      Compact(*ParseBlockDetail(reply)),
      R"({"items":[{"block":{"version":0,"parenthash":"","txhash":"","statehash":"","height":1,"blocktime":0,"txs":null},"receipts":[null]},{"block":{"version":0,"parenthash":"","txhash":"","statehash":"","height":1,"blocktime":0,"txs":null},"receipts":[null]}]})");
}

TEST(ParseBlockDetail, IndentedFourSpaces) {
  auto reply = ReadNode<BlockDetailsAsRead>(
      R"({"items":[{"block":{"height":2},"recipts":[{"ty":2,"tyName":"ExecOk","logs":[{"ty":2,"log":{"prev":{"balance":1}}}]}]}]})");
  auto out = ParseBlockDetail(reply);
  ASSERT_TRUE(out.has_value());
  auto text = json::MarshalIndent(*out, "    ");
  ASSERT_TRUE(text.has_value());
  // The whole text is compared, which fixes four spaces per level, one space after a colon and no
  // newline at the end. The log has a prev alone, so no current appears, and its balance of 1 unit
  // prints as 0.0000.
  EXPECT_EQ(*text, R"({
    "items": [
        {
            "block": {
                "version": 0,
                "parenthash": "",
                "txhash": "",
                "statehash": "",
                "height": 2,
                "blocktime": 0,
                "txs": null
            },
            "receipts": [
                {
                    "ty": 2,
                    "tyname": "ExecOk",
                    "logs": [
                        {
                            "ty": 2,
                            "tyname": "",
                            "log": {
                                "prev": {
                                    "balance": "0.0000",
                                    "frozen": "0.0000"
                                }
                            },
                            "rawlog": ""
                        }
                    ]
                }
            ]
        }
    ]
})");
}

}  // namespace
}  // namespace vg::convert
