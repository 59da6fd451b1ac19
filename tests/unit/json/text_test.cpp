// Texts: escapes on writing, escapes and UTF-8 on reading.
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

// Both members are std::string so that a case can hold NUL bytes, given with an explicit length.
struct QuoteCase {
  std::string in;
  std::string out;
};

TEST(JsonText, QuoteEscapes) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a/b", R"("a/b")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\""},
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xc3", R"("\ufffd")"},                                // truncated two-byte sequence
      {"\xe4\xb8", R"("\ufffd\ufffd")"},                      // truncated three-byte sequence
      {"\xe4\xb8x", R"("\ufffd\ufffdx")"},                    // interrupted sequence
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},            // truncated four-byte sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate encoded in UTF-8
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong three-byte
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},           // U+10FFFF itself
      {"long run of ordinary ascii text before <", R"("long run of ordinary ascii text before \u003c")"},
  };
  for (const auto& c : cases) {
    // The leading :: is needed, because inside vg::json the plain name testing finds the namespace
    // of the test records and not the one of GoogleTest.
    EXPECT_EQ(Quote(c.in), c.out) << "input bytes: " << ::testing::PrintToString(c.in);
    // Every written text goes through the same escaping.
    EXPECT_EQ(*Marshal(c.in), c.out);
    EXPECT_EQ(*Marshal(Value(c.in)), c.out);
  }
}

// Keys take the same escaping as values, so markup characters cannot reach the output through a
// key.
TEST(JsonText, ObjectKeysAreEscapedToo) {
  Object o;
  o["<k>"] = Value("v");
  EXPECT_EQ(*Marshal(Value(o)), R"({"\u003ck\u003e":"v"})");
}

struct ReadTextCase {
  std::string json;
  std::string text;  // expected bytes, when error is empty
  std::string error;
};

TEST(JsonText, ReadsEscapesAndKeepsBytes) {
  const ReadTextCase cases[] = {
      {R"("abc")", "abc", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", ""},
      {R"("\u0041\u00e9\u4E2D")", "A\u00e9\u4e2d", ""},
      {R"("\ud83d\ude00")", "\U0001F600", ""},
      {R"("\uD83D\uDE00x")", "\U0001F600x", ""},
      {R"("\ud83d")", "\ufffd", ""},  // lone high surrogate
      {R"("\ude00")", "\ufffd", ""},  // lone low surrogate
      {R"("\ud83dx")", "\ufffdx", ""},
      {R"("\ud83d\u0041")", "\ufffdA", ""},  // high surrogate then not a low one
      {R"("\ud83d\ud83d\ude00")", "\ufffd\U0001F600", ""},
      {"\"\xff\xfe\"", "\xff\xfe", ""},  // invalid UTF-8 kept as bytes
      {"\"\xed\xa0\x80\"", "\xed\xa0\x80", ""},
      {"\"\u2028\"", "\u2028", ""},
      {R"("\x")", "", "invalid character 'x' in string escape code"},
      {R"("\u12G4")", "", "invalid character 'G' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "", "invalid character '\\n' in string literal"},
      {std::string("\"a\x01\"", 4), "", "invalid character '\\x01' in string literal"},
      {R"("abc)", "", "unexpected end of JSON input"},
      {R"("abc\)", "", "unexpected end of JSON input"},
      {R"("\u12)", "", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    std::string got;
    auto r = Unmarshal(c.json, got);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.json << ": " << r.error().message;
      EXPECT_EQ(got, c.text) << c.json;
      // The generic value reads the same bytes.
      auto v = Parse(c.json);
      ASSERT_TRUE(v) << c.json;
      EXPECT_EQ(v->as_string(), c.text) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().message, c.error) << c.json;
      // Reading into a string and into a generic value must fail with the same message.
      auto v = Parse(c.json);
      ASSERT_FALSE(v) << c.json;
      EXPECT_EQ(v.error().message, c.error) << c.json;
    }
  }
}

// The byte 0xff stays in the record after reading and is replaced only when the record is written.
TEST(JsonText, InvalidBytesReadAreWrittenAsReplacement) {
  testing::Reply r;
  ASSERT_TRUE(Unmarshal("{\"msg\":\"ok\xff<\"}", r));
  EXPECT_EQ(*Marshal(r), R"({"isOK":false,"msg":"ok\ufffd\u003c"})");
}

// Escapes in a key are decoded before it is matched. The second key decodes to "isOk", which also
// has to be folded to reach isOK.
TEST(JsonText, EscapedKeysSelectFields) {
  testing::Reply r;
  ASSERT_TRUE(Unmarshal(R"({"\u006dsg":"hi","is\u004fk":true})", r));
  EXPECT_EQ(r.msg, "hi");
  EXPECT_TRUE(r.isOK);
}

}  // namespace
}  // namespace vg::json
