// Account and wallet conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converters_helpers.hpp"
#include "convert/convert.hpp"

namespace vg::convert {
namespace {

using testing::CompactResult;
using testing::ReadNode;

// Feeds node JSON for accounts through the wallet, account-list and balance converters and
// compares the exact text that comes out. A row holds a label for failure output, the node's reply
// and the wanted text; ReadNode turns the reply into a record, the converter maps it, and
// CompactResult renders either compact JSON or an error line. Amounts go in as integers of 1e-8
// and come out as text with four decimals.
struct Case {
  const char* name;
  const char* node;
  const char* want;
};

TEST(ParseWalletAccount, CreateSetLabelImportConvertAlike) {
  const Case cases[] = {
      {"amounts as text, currency 0 left out",
       R"({"acc":{"currency":0,"balance":250000000,"frozen":0,"addr":"1A"},"label":"L"})",
       R"({"acc":{"balance":"2.5000","frozen":"0.0000","addr":"1A"},"label":"L"})"},
      {"empty label left out", R"({"acc":{"balance":1,"addr":"1A"},"label":""})",
       R"({"acc":{"balance":"0.0000","frozen":"0.0000","addr":"1A"}})"},
      {"no acc: an empty account", R"({"label":"x"})", R"({"acc":{"balance":"0.0000","frozen":"0.0000"},"label":"x"})"},
      {"currency kept", R"({"acc":{"currency":5,"frozen":-100000000}})",
       R"({"acc":{"currency":5,"balance":"0.0000","frozen":"-1.0000"}})"},
  };
  for (const auto& c : cases) {
    // The braced list deduces a type only while the three function pointers share one signature,
    // so changing one converter's parameters or result stops this loop from compiling.
    for (auto* f : {&ParseCreateAccountRes, &ParseSetLabelRes, &ParseImportKeyRes}) {
      // Read afresh for each converter, so no call can see a record that an earlier one touched.
      auto reply = ReadNode<rpc::WalletAccount>(c.node);
      EXPECT_EQ(CompactResult(f(reply)), c.want) << c.name;
    }
  }
}

TEST(ParseListAccountRes, Cases) {
  const Case cases[] = {
      {"no account: wallets null", R"({"wallets":[]})", R"({"wallets":null})"},
      {"wallets absent: null", "{}", R"({"wallets":null})"},
      {"in the node's order",
       R"({"wallets":[{"acc":{"balance":100000000,"frozen":5000,"addr":"1A"},"label":"a"},{"acc":null,"label":""},{"acc":{"currency":1,"addr":"1C"},"label":"c"}]})",
       R"({"wallets":[{"acc":{"balance":"1.0000","frozen":"0.0001","addr":"1A"},"label":"a"},{"acc":{"balance":"0.0000","frozen":"0.0000"}},{"acc":{"currency":1,"balance":"0.0000","frozen":"0.0000","addr":"1C"},"label":"c"}]})"},
  };
  for (const auto& c : cases) {
    // The middle wallet of the last row has a null acc and still yields an entry with zero
    // amounts, so positions in the output match the node's list.
    auto reply = ReadNode<rpc::WalletAccounts>(c.node);
    EXPECT_EQ(CompactResult(ParseListAccountRes(reply)), c.want) << c.name;
  }
}

TEST(ParseGetBalanceRes, Cases) {
  const Case cases[] = {
      {"first account only", R"([{"balance":1,"addr":"1A"},{"balance":100000000,"addr":"1B"}])",
       R"({"balance":"0.0000","frozen":"0.0000","addr":"1A"})"},
      {"null first entry reads as an empty account", R"([null])", R"({"balance":"0.0000","frozen":"0.0000"})"},
      {"empty list is an error text", "[]", "error: the node listed no account for the address"},
  };
  for (const auto& c : cases) {
    // For the empty list CompactResult takes its error branch, which is why that row wants plain
    // text instead of JSON.
    auto reply = ReadNode<std::vector<rpc::Account>>(c.node);
    EXPECT_EQ(CompactResult(ParseGetBalanceRes(reply)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vg::convert
