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

// A string longer than a part is written over several parts, each of about
// a part's size, with the same bytes as in one buffer: plain text, text that
// needs escapes, and multi-byte characters across the piece ends.
TEST(JsonParts, LongStrings) {
  const std::string plain(3 * detail::kPartSize + 5, 'h');
  const std::string escaped = [] {
    std::string e;
    while (e.size() < 2 * detail::kPartSize + 7) e += "a<\"\xc3\xa9\xe2\x82\xac\n";
    return e;
  }();
  for (const std::string* s : {&plain, &escaped}) {
    Value v(Object{{"k", Value(*s)}, {"n", Value(1)}});
    auto whole = MarshalIndent(v, "    ");
    ASSERT_TRUE(whole);
    auto parts = MarshalIndentParts(v, "    ");
    ASSERT_TRUE(parts);
    EXPECT_GE(parts->size(), 3u);
    for (const auto& p : *parts) EXPECT_LE(p.size(), 7 * detail::kPartSize);  // escapes at most sextuple a piece
    EXPECT_EQ(Joined(*parts), *whole);
    EXPECT_TRUE(v.as_object().empty());  // emptied as written
  }
}

// Generic values read from one text share a budget; past it the read fails
// with its message, and a text within it reads whole.
TEST(JsonValueBudget, Parse) {
  std::string many = "[";
  for (int i = 0; i < 100000; ++i) many += i ? ",1" : "1";
  many += "]";
  ParseLimits tight;
  tight.value_budget = 1 << 20;
  auto over = Parse(many, tight);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "JSON value larger than its budget of 1 MiB");
  auto within = Parse(many);
  ASSERT_TRUE(within);
  EXPECT_EQ(within->as_array().size(), 100000u);
  // Strings count with their size, members with their keys.
  EXPECT_FALSE(Parse("\"" + std::string(2 << 20, 'x') + "\"", tight));
  EXPECT_TRUE(Parse("\"" + std::string(512 << 10, 'x') + "\"", tight));
  // The generic members of records share the budget of their text.
  struct Holder {
    Value v, w;
    static constexpr auto JsonFields() { return std::tuple{Field("v", &Holder::v), Field("w", &Holder::w)}; }
  };
  const std::string half = "[" + std::string(300 << 10, ' ') + "\"" + std::string(600 << 10, 'x') + "\"]";
  Holder h;
  EXPECT_TRUE(Unmarshal("{\"v\":" + half + "}", h, 1 << 20));
  auto r = Unmarshal("{\"v\":" + half + ",\"w\":" + half + "}", h, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "JSON value larger than its budget of 1 MiB");
  EXPECT_TRUE(Unmarshal("{\"v\":" + half + ",\"w\":" + half + "}", h));  // no budget unless one is given
}

// A string cut for display ends at the start of a character.
TEST(JsonValueBudget, StringCut) {
  ParseLimits cut;
  cut.string_cut = 4;
  auto v = Parse("[\"abcdef\", \"a\xc3\xa9\xc3\xa9\", \"ab\"]", cut);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_array()[0].as_string(), "abcd");
  EXPECT_EQ(v->as_array()[1].as_string(), "a\xc3\xa9");
  EXPECT_EQ(v->as_array()[2].as_string(), "ab");
}

}  // namespace
}  // namespace vg::json
