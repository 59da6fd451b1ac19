// A receipt log's content read in the transfer shape must stand for exactly
// the generic value of the same text: the same value, written the same way,
// and the same errors, wherever the text leaves the shape.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "rpc/receipt_log.hpp"

namespace vg::rpc {
namespace {

struct AsContent {
  LogContent log;
  static constexpr auto JsonFields() { return std::tuple{json::Field("log", &AsContent::log)}; }
};
struct AsValue {
  json::Value log;
  static constexpr auto JsonFields() { return std::tuple{json::Field("log", &AsValue::log)}; }
};

std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(LogContent, StandsForTheGenericValue) {
  struct Case {
    std::string content;
    bool shape;  // read as a transfer
  };
  const Case cases[] = {
      {R"({"prev":{"currency":0,"balance":100,"frozen":0,"addr":"1A"},"current":{"currency":0,"balance":90,"frozen":0,"addr":"1A"}})",
       true},
      {R"( { "execaddr" : "1E" , "current" : { "addr" : "1C" } , "prev" : { } } )", true},
      {"{}", true},
      {R"({"prev":{"balance":1},"prev":{"addr":"x"}})", true},
      {R"({"prev":{"balance":1,"balance":2.5,"frozen":-0,"currency":-2.9e0}})", true},
      {R"({"\u0070rev":{"b\u0061lance":7,"addr":"a\"\\b"}})", true},
      {R"({"prev":{"balance":123456789012345678901234567890,"frozen":1e-400}})", true},
      // Leaving the shape inside an account, at the outer level, and on a
      // repeated member.
      {R"({"prev":{"balance":1,"note":[1,{"a":2}],"addr":"A"},"current":{"balance":3}})", false},
      {R"({"current":{"balance":3},"z":null,"prev":{"addr":"P"},"current":{"frozen":4}})", false},
      {R"({"prev":"x","current":{}})", false},
      {R"({"prev":{"balance":"9","frozen":true}})", false},
      {R"({"prev":{"balance":1},"prev":5})", false},
      {R"({"prev":{"balance":1,"balance":null},"execaddr":"E"})", false},
      {R"({"execaddr":5,"prev":{}})", false},
      {R"({"Prev":{"balance":1}})", false},
      {R"({"prev":{"addr":"A"},"current":{"addr":7}})", false},
      // Not an object.
      {R"("text")", false},
      {"null", false},
      {R"([1,{"prev":{}}])", false},
      {"5", false},
      // Errors: the same text and the same first error either way.
      {R"({"prev":{"balance":1e400}})", false},
      {R"({"prev":{"balance":1,"x":1e400},"current":{"balance":2e400}})", false},
      {R"({"prev":{"balance":1,}})", false},
      {R"({"prev":{"balance":-}})", false},
      {R"({"prev":{"balance":1})", false},
      {R"({"prev" 1})", false},
      {R"({"prev":{"addr":"\x"}})", false},
      {R"({"prev":{"note":)" + Nested(1200) + "}}", false},
      {R"({"prev":{"balance":1},"z":)" + Nested(1200) + "}", false},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"log":)" + c.content + "}";
    AsContent got;
    AsValue want;
    auto read = json::Unmarshal(text, got);
    auto read_generic = json::Unmarshal(text, want);
    ASSERT_EQ(read.has_value(), read_generic.has_value()) << c.content;
    if (!read) {
      EXPECT_EQ(read.error().message, read_generic.error().message) << c.content;
      continue;
    }
    EXPECT_EQ(got.log.transfer() != nullptr, c.shape) << c.content;
    EXPECT_EQ(json::Marshal(got).value(), json::Marshal(want).value()) << c.content;
    EXPECT_TRUE(got.log.TakeValue() == want.log) << c.content;
    EXPECT_TRUE(got.log.value() != nullptr && got.log.value()->is_null()) << "taken: " << c.content;
  }
}

// A member read again replaces the first, in shape or not.
TEST(LogContent, LaterMemberWins) {
  AsContent got;
  ASSERT_TRUE(
      json::Unmarshal(R"({"log":{"prev":{"balance":1,"addr":"A"},"prev":{"frozen":2}},"log":{"prev":{}}})", got));
  const auto* t = got.log.transfer();
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->prev.has_value());
  EXPECT_FALSE(t->prev->balance.has_value());
  EXPECT_FALSE(t->prev->frozen.has_value());
  EXPECT_FALSE(t->current.has_value());
}

}  // namespace
}  // namespace vg::rpc
