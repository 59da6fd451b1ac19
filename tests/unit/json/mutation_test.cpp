// Damaged input: every entry point agrees on what is valid, and nothing that
// the node could send makes the reader misbehave.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

const char* const kSeeds[] = {
    R"({"version":3,"parentHash":"0xab","block":{"execer":"coins","payload":{"b":[1,true,null],"a":"x\u00e9"},)"
    R"("signature":{"ty":1,"pubkey":"02ff"},"fee":1000000,"to":"1Abc","amount":5},"txs":[{"execer":"none"}],)"
    R"("hashes":["h1","h2"]})",
    R"([{"a":-1.5e-3,"b":"\ud83d\ude00\n","c":[[],{}]},0,"<>&",false])",
    R"({"execer":"e","payload":{"nested":{"deep":[1,2,{"x":"y"}]}},"isOK":true,"msg":"\"quoted\""})",
};

std::string Mutate(std::string s, std::mt19937& rng) {
  static const char kBytes[] = "{}[]:,\"\\-+.eE0123456789 \ntfnul\x01\x80\xff";
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int edits = 1 + static_cast<int>(pick(3));
  for (int e = 0; e < edits && !s.empty(); ++e) {
    std::size_t at = pick(s.size());
    switch (pick(5)) {
      case 0: s[at] = kBytes[pick(sizeof kBytes - 1)]; break;
      case 1: s.insert(at, 1, kBytes[pick(sizeof kBytes - 1)]); break;
      case 2: s.erase(at, 1 + pick(4)); break;
      case 3: s.resize(at); break;
      default: s.insert(at, s.substr(pick(s.size()), 1 + pick(8))); break;
    }
  }
  return s;
}

TEST(JsonMutation, EntryPointsAgreeOnDamagedInput) {
  std::mt19937 rng(20261215);
  int valid = 0, invalid = 0;
  for (int round = 0; round < 6000; ++round) {
    const std::string text = Mutate(kSeeds[round % std::size(kSeeds)], rng);
    SCOPED_TRACE(::testing::PrintToString(text));
    auto parsed = Parse(text);
    Value any;
    auto into_value = Unmarshal(text, any);
    ASSERT_EQ(parsed.has_value(), into_value.has_value());
    if (!parsed) {
      ++invalid;
      EXPECT_EQ(parsed.error().message, into_value.error().message);
      EXPECT_FALSE(parsed.error().message.empty());
      // Syntax errors are found whatever the target is.
      if (parsed.error().message.rfind("json: cannot", 0) != 0) {
        testing::Header h;
        auto r = Unmarshal(text, h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, parsed.error().message);
        if (!text.empty()) {  // an empty raw text stands for null
          EXPECT_FALSE(Marshal(Raw{text}));
        }
      }
      continue;
    }
    ++valid;
    EXPECT_TRUE(*parsed == any);
    // What was read is written, and the written form is stable.
    auto first = Marshal(*parsed);
    ASSERT_TRUE(first);
    auto again = Parse(*first);
    ASSERT_TRUE(again) << *first;
    auto second = Marshal(*again);
    ASSERT_TRUE(second);
    auto third = Parse(*second);
    ASSERT_TRUE(third);
    EXPECT_EQ(*Marshal(*third), *second);
    // Valid text held raw is accepted, and its compact form reads as the same value.
    auto raw = Marshal(Raw{text});
    ASSERT_TRUE(raw) << raw.error().message;
    auto raw_back = Parse(*raw);
    ASSERT_TRUE(raw_back) << *raw;
    EXPECT_EQ(*Marshal(*raw_back), *second);
    // Reading into records either works or fails with a message; never more.
    testing::Header h;
    auto r = Unmarshal(text, h);
    if (!r) {
      EXPECT_EQ(r.error().message.rfind("json: cannot unmarshal ", 0), 0u) << r.error().message;
    }
  }
  // The mutations produce both kinds in fair numbers.
  EXPECT_GT(valid, 300);
  EXPECT_GT(invalid, 3000);
}

}  // namespace
}  // namespace vg::json
