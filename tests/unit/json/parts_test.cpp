// Large lists in both directions without holding them whole: written in
// parts while their elements are freed, and read element by element.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

using testing::Header;
using testing::Tx;

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

// A header with n transactions; every seventh has a note of 40 kB, longer
// than the room kept at the end of a part, so that values cross part ends.
Header Big(int n) {
  Header h;
  h.parentHash = "0xab";
  h.txs.emplace();
  for (int i = 0; i < n; ++i) {
    Tx t;
    t.execer = "coins";
    t.payload = Value(Object{{"note", Value(std::string(i % 7 == 0 ? 40000 : 30, static_cast<char>('a' + i % 26)))},
                             {"n", Value(i)},
                             {"list", Value(Array{Value("<x>"), Value(true), Value(nullptr)})}});
    t.fee = i;
    t.to = "1Abc";
    h.txs->push_back(std::move(t));
  }
  h.hashes = {"h1", "h2"};
  return h;
}

TEST(JsonParts, SameBytesAsOneBufferAndListsFreed) {
  struct Case {
    const char* name;
    int txs;
    bool several_parts;
  };
  const Case cases[] = {{"no transactions", 0, false}, {"a few", 3, false}, {"several parts", 3000, true}};
  for (const auto& c : cases) {
    Header h = Big(c.txs);
    auto whole = MarshalIndent(h, "    ");
    ASSERT_TRUE(whole) << c.name;
    auto parts = MarshalIndentParts(h, "    ");
    ASSERT_TRUE(parts) << c.name;
    EXPECT_EQ(Joined(*parts), *whole) << c.name;
    EXPECT_EQ(parts->size() > 1, c.several_parts) << c.name << ": " << parts->size() << " parts";
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
      // Each part but the last is nearly full, and over the size only by
      // what its last value added.
      EXPECT_GE((*parts)[i].size(), detail::kPartSize - (16u << 10)) << c.name << " part " << i;
      EXPECT_LE((*parts)[i].size(), detail::kPartSize + 41000) << c.name << " part " << i;
    }
    // The lists are emptied as they are written; the rest stays.
    ASSERT_TRUE(h.txs) << c.name;
    EXPECT_TRUE(h.txs->empty()) << c.name;
    EXPECT_TRUE(h.hashes.empty()) << c.name;
    EXPECT_EQ(h.parentHash, "0xab") << c.name;
  }
}

TEST(JsonParts, FailureIsTheOneBufferError) {
  Header h = Big(2);
  (*h.txs)[1].payload = Value(std::nan(""));
  auto whole = MarshalIndent(h, "    ");
  ASSERT_FALSE(whole);
  auto parts = MarshalIndentParts(h, "    ");
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().message, whole.error().message);
}

// Collects what an Each member hands over, and counts the restarts.
struct Collect {
  std::vector<std::string> execers;
  int clears = 0;
  void Clear() {
    execers.clear();
    ++clears;
  }
  void operator()(Tx&& t) { execers.push_back(std::move(t.execer)); }
};

struct TxsEach {
  std::string parentHash;
  Each<Tx, Collect> txs;
  static constexpr auto JsonFields() {
    return std::tuple{Field("parentHash", &TxsEach::parentHash), Field("txs", &TxsEach::txs)};
  }
};

TEST(JsonEach, ReadsAsAListWouldBe) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"in order", R"({"txs":[{"execer":"a"},{"execer":"b","fee":1},{}],"parentHash":"p"})"},
      {"empty", R"({"txs":[]})"},
      {"absent", R"({"parentHash":"p"})"},
      {"null", R"({"txs":null})"},
      {"read twice: the last list", R"({"txs":[{"execer":"a"}],"TXS":[{"execer":"b"}]})"},
      {"a list, then null", R"({"txs":[{"execer":"a"}],"txs":null})"},
      {"a null element", R"({"txs":[null,{"execer":"b"}]})"},
      // Errors: the same text, whatever was handed over before.
      {"type error inside", R"({"txs":[{"execer":"a"},{"execer":1},{"execer":"c"}]})"},
      {"not a list", R"({"txs":{"execer":"a"}})"},
      {"syntax error in an element", R"({"txs":[{"execer":"a"},{"execer" "b"}]})"},
      {"cut short", R"({"txs":[{"execer":"a"},)"},
  };
  for (const auto& c : cases) {
    Header list;
    auto want = Unmarshal(c.text, list);
    TxsEach each;
    auto got = Unmarshal(c.text, each);
    ASSERT_EQ(got.has_value(), want.has_value()) << c.name;
    if (!want) {
      EXPECT_EQ(got.error().message, want.error().message) << c.name;
      continue;
    }
    std::vector<std::string> execers;
    if (list.txs)
      for (auto& t : *list.txs) execers.push_back(t.execer);
    EXPECT_EQ(each.txs.sink.execers, execers) << c.name;
    EXPECT_EQ(each.parentHash, list.parentHash) << c.name;
  }
}

}  // namespace
}  // namespace vg::json
