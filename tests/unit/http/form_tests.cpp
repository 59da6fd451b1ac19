/*
 * Table-driven checks of the form decoders: URL-encoded bodies, percent escapes, the boundary
 * taken from a content type, and multipart bodies. A row pairs an input with the fields it must
 * give, and the comparison covers order and duplicates as well as content. Parsers return either
 * the pairs or an error, so a test asserts which one it holds before reading it. The last two
 * tests turn to the field cap, both passed in and by default, and to telling that failure from the
 * others.
 */
#include <gtest/gtest.h>

#include "http/form.hpp"

using vg::http::Pairs;
using namespace std::string_literals;

TEST(Form, UrlEncoded) {
  struct Case {
    const char* in;
    Pairs want;
  };
  // Splitting comes before decoding, so an escaped separator is plain data: "k%26=v%3D%2B" gives
  // the name "k&" and the value "v=+". Only the first "=" splits a piece, hence "a=1=2" keeps
  // "1=2" as its value. Repeated names are kept as separate pairs in order of arrival, not merged.
  const Case cases[] = {
      {"", {}},
      {"a=1", {{"a", "1"}}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"x=a+b%20c", {{"x", "a b c"}}},
      {"k%26=v%3D%2B", {{"k&", "v=+"}}},
      {"flag", {{"flag", ""}}},
      {"a=&b", {{"a", ""}, {"b", ""}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"u=%E4%BD%A0", {{"u", "\xE4\xBD\xA0"}}},
      {"h=%4a%4A", {{"h", "JJ"}}},
  };
  for (const auto& c : cases) {
    auto got = vg::http::ParseUrlEncoded(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // One malformed escape fails the whole form, in a name as well as in a value: "a=1&b=%x1" does
  // not return the good first pair.
  for (const char* bad : {"a=%zz", "a=%", "a=%4", "%g0=1", "a=1&b=%x1"})
    EXPECT_FALSE(vg::http::ParseUrlEncoded(bad).has_value()) << bad;
}

TEST(Form, PercentDecodePath) {
  // The flag decides only what a bare "+" means: kept with false, as in a path, and turned into a
  // space with true, as in a form.
  EXPECT_EQ(vg::http::PercentDecode("/a+b%2Fc", false), "/a+b/c");
  EXPECT_EQ(vg::http::PercentDecode("/a+b", true), "/a b");
  // Decoding does not resolve dot segments; a caller that maps the result to something must expect
  // "/../" in it.
  EXPECT_EQ(vg::http::PercentDecode("/%2e%2e/", false), "/../");
  EXPECT_EQ(vg::http::PercentDecode("/%zz", false), std::nullopt);
  // An escaped plus stays a plus even when bare ones become spaces, so the two signs here decode
  // differently.
  EXPECT_EQ(vg::http::PercentDecode("%41%42c+%2B", true), "ABc +");
  EXPECT_EQ(vg::http::PercentDecode("/v1/block/getLastHeader", false), "/v1/block/getLastHeader");
  EXPECT_EQ(vg::http::PercentDecode("", true), "");
  for (const char* bad : {"%", "/a%", "/a%4", "%4g"})
    EXPECT_EQ(vg::http::PercentDecode(bad, false), std::nullopt) << bad;
}

TEST(Form, Boundary) {
  // The media type and the parameter are matched in any letter case, and a semicolon inside quotes
  // belongs to the boundary instead of ending it.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"}, {"Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\"", "a b;c"},
      {"multipart/form-data;boundary=xyz", "xyz"},  {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},       {"multipart/mixed; boundary=abc", ""},
      {"application/x-www-form-urlencoded", ""},    {"multipart/form-data; boundary=\"unterminated", ""},
  };
  for (const auto& [ct, want] : cases) EXPECT_EQ(vg::http::MultipartBoundary(ct), want) << ct;
  // The media type comes back trimmed, in lower case and without its parameters, so it can be
  // compared directly.
  EXPECT_EQ(vg::http::MediaType(" Application/X-WWW-Form-Urlencoded ; charset=utf-8"),
            "application/x-www-form-urlencoded");
}

TEST(Form, Multipart) {
  struct Case {
    const char* name;
    std::string body;
    Pairs want;
  };
  const std::string b = "XyZ";
  // The line break before a delimiter belongs to the delimiter, not to the value, while breaks
  // inside a value stay: "--not" is no delimiter here, so "line1" to "line3" is one value. The
  // file row needs the s suffix because its content holds a NUL byte, at which a plain literal
  // would end when made into a string.
  const Case cases[] = {
      {"two fields",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo words\r\n--XyZ--\r\n",
       {{"a", "1"}, {"b", "two words"}}},
      {"file part skipped",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\nContent-Type: "
       "application/octet-stream\r\n\r\n\x00\x01\x02\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--XyZ--"s,
       {{"k", "v"}}},
      {"preamble and epilogue",
       "ignored preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\nepilogue",
       {{"a", "1"}}},
      {"value with CRLF and dashes",
       "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nline1\r\n--not\r\nline3\r\n--XyZ--\r\n",
       {{"t", "line1\r\n--not\r\nline3"}}},
      {"empty file name is a field",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\nv\r\n--XyZ--\r\n",
       {{"f", "v"}}},
      {"quoted name with semicolon and escape",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a;\\\"b\"\r\n\r\nv\r\n--XyZ--\r\n",
       {{"a;\"b", "v"}}},
      {"empty value", "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--XyZ--\r\n", {{"e", ""}}},
      {"header names any case, extra headers",
       "--XyZ\r\ncontent-type: text/plain\r\nCONTENT-DISPOSITION: form-data; NAME=\"n\"\r\n\r\nv\r\n--XyZ--\r\n",
       {{"n", "v"}}},
      {"bare LF lines", "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n1\n--XyZ--\n", {{"a", "1"}}},
      {"part without name skipped", "--XyZ\r\nContent-Type: text/plain\r\n\r\nv\r\n--XyZ--\r\n", {}},
      {"no parts", "--XyZ--\r\n", {}},
  };
  for (const auto& c : cases) {
    auto got = vg::http::ParseMultipart(c.body, b);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // A broken body yields an error, never the parts read so far. The huge header is well formed,
  // and a part without a name is otherwise just skipped, so its size alone is what gets it
  // refused.
  const std::pair<const char*, std::string> bad[] = {
      {"no boundary in body", "hello world"},
      {"no closing delimiter", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"},
      {"headers never end", "--XyZ\r\nContent-Disposition: form-data; name=\"a\""},
      {"garbage after delimiter", "--XyZjunk\r\n\r\n1\r\n--XyZ--"},
      {"header without colon", "--XyZ\r\nnot a header\r\n\r\n1\r\n--XyZ--"},
      {"huge part header", "--XyZ\r\nX: " + std::string(20000, 'a') + "\r\n\r\n1\r\n--XyZ--"},
  };
  for (const auto& [name, body] : bad) EXPECT_FALSE(vg::http::ParseMultipart(body, b).has_value()) << name;
}

// The field cap: up to the cap a form parses as without one; one field more is
// the distinguishable TooManyFields failure, found before anything after it is
// read (a malformed escape or a broken part later in the body is never seen).
TEST(Form, FieldCap) {
  // Builds one part with the value "v" and no closing delimiter, so rows add "--B--" themselves.
  // The extra text lands right after the quoted name and must bring its own "; ".
  auto part = [](std::string_view name, std::string_view extra = "") {
    return "--B\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"" + std::string(extra) +
           "\r\n\r\nv\r\n";
  };
  const std::string file = part("f", "; filename=\"x\"");
  struct Case {
    const char* name;
    bool multipart;
    std::string body;
    size_t cap;
    int want;  // fields parsed, or -1 for TooManyFields
  };
  // The cap counts parts read, not pairs returned: two file parts and "k" exceed a cap of 2
  // although only "k" would come back.
  const Case cases[] = {
      {"at the cap", false, "a=1&b=2&c=3", 3, 3},
      {"one past the cap", false, "a=1&b=2&c=3", 2, -1},
      {"empty pieces are not fields", false, "&&a&&b&&&", 2, 2},
      {"bare names count", false, "a&a&a&a", 3, -1},
      {"cap zero, empty form", false, "&&&", 0, 0},
      {"cap zero, one field", false, "a", 0, -1},
      {"stops before a later bad escape", false, "a&b&c=%zz", 2, -1},
      {"multipart at the cap", true, part("a") + part("b") + "--B--", 2, 2},
      {"multipart past the cap", true, part("a") + part("b") + part("c") + "--B--", 2, -1},
      {"skipped parts count", true, file + file + part("k") + "--B--", 2, -1},
      {"multipart stops before a broken part", true, part("a") + "--B\r\nno colon\r\n\r\n", 1, -1},
  };
  for (const auto& c : cases) {
    auto got = c.multipart ? vg::http::ParseMultipart(c.body, "B", c.cap) : vg::http::ParseUrlEncoded(c.body, c.cap);
    if (c.want < 0) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(vg::http::TooManyFields(got.error())) << c.name << ": " << got.error().message;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->size(), static_cast<size_t>(c.want)) << c.name;
    }
  }
  // Other failures are not mistaken for the cap.
  auto bad = vg::http::ParseUrlEncoded("a=%zz", 10);
  // Reading error() needs a failed result, so this has to stop the test first.
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(vg::http::TooManyFields(bad.error()));
}

// Without a cap of their own, callers get the default one: the body that once
// built 32 million empty fields now ends at field 10,001.
TEST(Form, DefaultCapStopsAmplification) {
  std::string body;
  for (size_t i = 0; i < 4 * vg::http::kDefaultMaxFormFields; ++i) body += "a&";
  auto got = vg::http::ParseUrlEncoded(body);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(vg::http::TooManyFields(got.error()));
  // Each "a&" is one bare name, and the trailing "&" adds no field, so this body holds exactly the
  // default cap.
  std::string at_cap;
  for (size_t i = 0; i < vg::http::kDefaultMaxFormFields; ++i) at_cap += "a&";
  auto ok = vg::http::ParseUrlEncoded(at_cap);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), vg::http::kDefaultMaxFormFields);
}
