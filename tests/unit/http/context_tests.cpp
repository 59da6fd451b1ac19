/*
 * Checks how request parameters and headers are read through Context, and what the ready-made
 * Answer builders produce. The typed getters return an empty optional for a missing parameter and
 * for malformed text alike, whereas the string getters return an empty string. The Answer test
 * also switches the process-wide run mode, which it has to put back to "dev" for tests that run
 * later in the same process.
 */
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "http/answer.hpp"
#include "http/context.hpp"

using vg::http::Context;

namespace {
// Puts the text straight into the query list, so the getters see it as it is, with no URL decoding
// in between.
Context WithValue(const std::string& v) {
  Context c;
  c.query = {{"n", v}};
  return c;
}
}  // namespace

TEST(Context, Integers) {
  // The two widths have separate expectations because a number may fit in 64 bits and still be
  // refused as 32-bit.
  struct Case {
    const char* in;
    std::optional<int64_t> i64;
    std::optional<int32_t> i32;
  };
  // Values out of range give nothing and are not clamped: 2147483648 is one above the 32-bit
  // maximum, so just the 64-bit getter returns it, and 9223372036854775808 is one above the 64-bit
  // maximum, so neither does. The whole text has to be a number; a leading plus is accepted, a
  // leading space is not.
  const Case cases[] = {
      {"12", 12, 12},
      {"-7", -7, -7},
      {"+7", 7, 7},
      {"2147483648", 2147483648LL, std::nullopt},
      {"-2147483649", -2147483649LL, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Context ctx = WithValue(c.in);
    EXPECT_EQ(ctx.GetInt64("n"), c.i64) << '"' << c.in << '"';
    EXPECT_EQ(ctx.GetInt32("n"), c.i32) << '"' << c.in << '"';
  }
  Context none;
  EXPECT_EQ(none.GetInt64("n"), std::nullopt);
  EXPECT_EQ(none.GetInt32("n"), std::nullopt);
}

TEST(Context, Booleans) {
  // The accepted spellings are a fixed list and not a case-insensitive match: "TRUE", "True" and
  // "true" work, "tRue" does not. Other numbers, such as "2", are no booleans either.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true},         {"t", true},      {"T", true},        {"TRUE", true},        {"true", true},
      {"True", true},      {"0", false},     {"f", false},       {"F", false},          {"FALSE", false},
      {"false", false},    {"False", false}, {"", std::nullopt}, {"yes", std::nullopt}, {"tRue", std::nullopt},
      {"2", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WithValue(in).GetBool("n"), want) << '"' << in << '"';
  EXPECT_EQ(Context{}.GetBool("n"), std::nullopt);
}

// The form wins over the query for the same name, and within one source the first value wins. The
// query is still consulted for names the form lacks.
TEST(Context, FormBeforeQueryFirstValue) {
  Context c;
  c.form = {{"a", "form"}, {"a", "form2"}};
  c.query = {{"a", "query"}, {"b", "q1"}, {"b", "q2"}};
  EXPECT_EQ(c.GetString("a"), "form");
  EXPECT_EQ(c.GetString("b"), "q1");
  EXPECT_EQ(c.GetString("c"), "");
  EXPECT_EQ(c.GetString("A"), "") << "parameter names keep their case";
}

// Unlike parameter names, header names match in any letter case, so "X-Twice" and "x-twice" are
// one header and the first of them is returned.
TEST(Context, Headers) {
  Context c;
  c.headers = {{"Content-Type", "application/json"}, {"X-Twice", "1"}, {"x-twice", "2"}};
  EXPECT_EQ(c.Header("content-type"), "application/json");
  EXPECT_EQ(c.Header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(c.Header("X-TWICE"), "1");
  EXPECT_EQ(c.Header("Missing"), "");
}

TEST(Answer, Ways) {
  struct Case {
    const char* name;
    vg::http::Answer got;
    int status;
    const char* body;
    const char* type;
  };
  // The ways answer alike in every run mode: a single JSON text has no layout to
  // compact, so "prod" gives the same bytes as "dev".
  for (const char* mode : {"dev", "prod"}) {
    vg::app::mutable_settings().run_mode = mode;
    const Case cases[] = {
        {"pass-through", vg::http::PassThrough("{\n    \"a\": 1\n}"), 200, "{\n    \"a\": 1\n}", ""},
        {"error text", vg::http::ErrorText("node <down> & \"out\""), 200,
         "\"node \\u003cdown\\u003e \\u0026 \\\"out\\\"\"", "application/json; charset=utf-8"},
        {"json text", vg::http::JsonText("0xabc"), 200, "\"0xabc\"", "application/json; charset=utf-8"},
        {"bad request", vg::http::BadRequest(), 400, "", ""},
        {"envelope", vg::http::Envelope("{}"), 200, "{}", ""},
        {"internal failure", vg::http::InternalFailure(), 500, "", ""},
        {"nothing", vg::http::Nothing(), 200, "", ""},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(c.got.status, c.status) << mode << " " << c.name;
      EXPECT_EQ(c.got.body, c.body) << mode << " " << c.name;
      EXPECT_EQ(c.got.content_type, c.type) << mode << " " << c.name;
    }
  }
  // Indentation depends on the mode: "dev" and "test" give two spaces, "prod" gives none.
  vg::app::mutable_settings().run_mode = "dev";
  EXPECT_EQ(vg::http::FrameworkIndent(), "  ");
  vg::app::mutable_settings().run_mode = "test";
  EXPECT_EQ(vg::http::FrameworkIndent(), "  ");
  vg::app::mutable_settings().run_mode = "prod";
  EXPECT_EQ(vg::http::FrameworkIndent(), "");
  // Settings are shared by the whole process, so the mode must not stay at "prod" for the tests
  // that follow.
  vg::app::mutable_settings().run_mode = "dev";
}
