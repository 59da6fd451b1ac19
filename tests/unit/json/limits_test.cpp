#include <gtest/gtest.h>

#include <string>

#include "json/limits.hpp"

using vg::json::CheckBudget;

// Each text holds exactly `values` values and `depth` levels: it passes with
// those bounds and fails with either one less.
TEST(JsonBudget, ExactCounts) {
  struct Case {
    std::string text;
    size_t values;
    int depth;
  };
  const Case cases[] = {
      {"1", 1, 0},
      {"\"a\"", 1, 0},
      {"{}", 1, 1},
      {"[]", 1, 1},
      {"[1, 2.5e3, true, false, null]", 6, 1},
      {"{\"a\": 1, \"b\": \"x\"}", 3, 1},
      {"{\"serverList\": [{}, {}, {}]}", 5, 3},
      {"[[[[]]]]", 4, 4},
      {"{\"k\":{\"k\":{\"k\":[]}}}", 4, 4},
      // Brackets, commas, colons and quotes inside strings are text.
      {"[\"[{,:}]\", \"\\\"]\\\\\", \"\\\\\"]", 4, 1},
      {"{\"a,b\": {\"{\": \"}\"}}", 3, 2},
      // Member names are not values, after any white space.
      {"{ \"a\" :\n1 ,\t\"b\" : [ \"c\" ] }", 4, 2},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CheckBudget(c.text, c.values, c.depth)) << c.text;
    if (c.values > 0) {
      EXPECT_FALSE(CheckBudget(c.text, c.values - 1, c.depth)) << c.text;
    }
    if (c.depth > 0) {
      EXPECT_FALSE(CheckBudget(c.text, c.values, c.depth - 1)) << c.text;
    }
  }
}

TEST(JsonBudget, Messages) {
  auto many = CheckBudget("[1,2,3]", 2, 10);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message, "JSON body holds more than 2 values");
  auto deep = CheckBudget("[[[]]]", 10, 2);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "JSON body nests deeper than 2 levels");
}

// Malformed texts within the bounds are left to the reader; no text makes
// the scan read past its end.
TEST(JsonBudget, MalformedTextsPass) {
  for (const char* text : {"", "not json", "a&a&a&a", "{\"open", "\"\\", "]]]}}}", "{{", "[1,,2", "\"a\" \"b\""}) {
    EXPECT_TRUE(CheckBudget(text, 10, 4)) << text;
  }
}

// The body that once became three million records: refused at the first value
// past the bound, with the default bounds of a request body.
TEST(JsonBudget, AmplifyingBody) {
  std::string body = "{\"serverList\": [";
  for (int i = 0; i < 3000000; ++i) body += i ? ",{}" : "{}";
  body += "]}";
  auto r = CheckBudget(body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "JSON body holds more than 10000 values");
  EXPECT_FALSE(CheckBudget(std::string(100, '[') + std::string(100, ']')));
}
