// The measuring writer: a large answer is written into a buffer of the size
// it measured, so that size must be the written size for every kind of value.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

template <class T>
void ExpectMeasuredAsWritten(const T& v, const char* name) {
  for (bool indented : {false, true}) {
    for (std::string_view indent : {std::string_view("    "), std::string_view("\t")}) {
      std::string out;
      detail::Writer w(out, indented, indent);
      detail::WriteAny(w, v);
      std::size_t size = 0;
      detail::Writer counter(size, indented, indent);
      detail::WriteAny(counter, v);
      EXPECT_EQ(size, out.size()) << name << (indented ? " indented" : " compact") << "\n" << out;
      EXPECT_EQ(counter.failed(), w.failed()) << name;  // raw text is not checked when measured
    }
  }
}

// Keys that must be escaped when written.
struct OddKeys {
  std::int64_t a = 1;
  std::string b = "x";
  static constexpr auto JsonFields() { return std::tuple{Field("a<b", &OddKeys::a), Field("q\"", &OddKeys::b)}; }
};

TEST(JsonMeasure, MeasuredSizeIsWrittenSize) {
  const char* texts[] = {
      R"({"a":[1,-0,1.5e-7,1e21,123456789012345678901234,0.1,-2.5e-300,5e-324],"b":{}})",
      R"(["plain","q\"b\\s\/\b\f\n\r\t\u0001\u001f","<>&","\u2028\u2029","\ud83d\ude00","\ud800","é"])",
      R"({"z":{"y":[[],[{}],[null,true,false]]},"a":"","m":{"k<":"v>"}})",
  };
  for (const char* t : texts) {
    auto v = Parse(t);
    ASSERT_TRUE(v) << t;
    ExpectMeasuredAsWritten(*v, t);
    ExpectMeasuredAsWritten(Raw{t}, t);
    // Raw text as the node or a client may lay it out.
    ExpectMeasuredAsWritten(Raw{std::string(" \n") + t + "\t "}, t);
  }
  ExpectMeasuredAsWritten(Raw{" { \"a\" : [ 1 , { } , [ ] , \"x\\\"y\" ] ,\r\n \"b\":{ \"c\":null } } "}, "spaced raw");
  ExpectMeasuredAsWritten(Raw{"-1.5e+3"}, "raw number");
  ExpectMeasuredAsWritten(std::vector<Raw>{{"[]"}, {}, {"{\"k\":[true,false]}"}}, "raw values in a list");
  // Invalid UTF-8 is written as U+FFFD escapes, in strings and in raw text.
  std::string bad = "bad \xff \xc0\xaf \xed\xa0\x80 \xe2\x80";
  ExpectMeasuredAsWritten(bad, "invalid UTF-8");
  ExpectMeasuredAsWritten(Raw{"[\"" + bad + "\"]"}, "invalid UTF-8 raw");
  ExpectMeasuredAsWritten(std::vector<std::string>{bad, "", "x"}, "list of texts");
  ExpectMeasuredAsWritten(std::map<std::string, std::int64_t>{{"a\n", -1}, {"b", 9223372036854775807}}, "map");
  ExpectMeasuredAsWritten(std::vector<double>{0.5, -1e-7, 1e300, std::nan("")}, "numbers with NaN");
  ExpectMeasuredAsWritten(Raw{}, "empty raw");
  ExpectMeasuredAsWritten(std::vector<OddKeys>{{}, {}}, "escaped keys");
  ExpectMeasuredAsWritten(std::vector<std::variant<Value, OddKeys>>{Value(Array{Value("<")}), OddKeys{}, Value()},
                          "variants");
  testing::Header h;
  ASSERT_TRUE(Unmarshal(R"({"version":3,"parentHash":"0xab","block":{"execer":"coins","payload":{"b":[1]},
      "signature":{"ty":1,"pubkey":"02"},"fee":1,"to":"1A"},"txs":[{"execer":"none"}],"hashes":["h"]})",
                        h));
  ExpectMeasuredAsWritten(h, "record");
  ExpectMeasuredAsWritten(std::optional<testing::Header>{}, "absent record");
}

// Plain keys of any length, in both layouts and at any depth.
struct LongKeys {
  std::int64_t a = 1;
  std::vector<std::int64_t> b{2, 3};
  static constexpr auto JsonFields() {
    return std::tuple{Field("k", &LongKeys::a),
                      Field("a_member_name_longer_than_most_that_still_needs_no_escape_at_all_xyz", &LongKeys::b)};
  }
};

TEST(JsonMeasure, PlainKeysShortAndLong) {
  ExpectMeasuredAsWritten(LongKeys{}, "long keys");
  EXPECT_EQ(Marshal(LongKeys{}).value(),
            R"({"k":1,"a_member_name_longer_than_most_that_still_needs_no_escape_at_all_xyz":[2,3]})");
  EXPECT_EQ(
      MarshalIndent(LongKeys{}, "  ").value(),
      "{\n  \"k\": 1,\n  \"a_member_name_longer_than_most_that_still_needs_no_escape_at_all_xyz\": [\n    2,\n    "
      "3\n  ]\n}");
}

TEST(JsonMeasure, EscapedKeysAreWrittenEscaped) {
  auto out = Marshal(OddKeys{});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"a\u003cb":1,"q\"":"x"})");
}

}  // namespace
}  // namespace vg::json
