// Numbers: the ECMAScript text form on writing, integer rules on reading.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>

#include "json/json.hpp"
#include "json/records.hpp"

namespace vg::json {
namespace {

// One double with the exact text Marshal must give for it; the loop below also parses that text
// again, so a row checks both directions.
struct NumberCase {
  double value;
  const char* text;
};

// Plain digits are used for magnitudes from 1e-6 up to but not including 1e21, an exponent outside
// that range. So 1e20 is written with all its 21 digits and 1e21 as "1e+21"; 1e-6 is "0.000001"
// and 1e-7 is "1e-7". A positive exponent carries its plus sign, and exponents are not padded with
// zeros.
TEST(JsonNumber, WritesShortestEcmaScriptForm) {
  // The digits are the fewest that still identify the double, padded with zeros where plain form
  // needs more places: 2 to the 64th, 18446744073709551616, comes out as 18446744073709552000. The
  // literal 9007199254740993.0 lies halfway between two doubles and is already ...992 when the
  // compiler stores it, which is why two rows share one text. Negative zero loses its sign.
  const NumberCase cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {100.0, "100"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {-123.456, "-123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {123456789012345678.0, "123456789012345680"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740993.0, "9007199254740992"},
      {18446744073709551616.0, "18446744073709552000"},
      {12345678901234567890123.0, "1.2345678901234568e+22"},
      {1e100, "1e+100"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {1.234e-7, "1.234e-7"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123e-20, "1.23e-18"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    auto got = Marshal(Value(c.value));
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.text) << "value " << c.value;
    // The text reads back to the same double (precision kept).
    auto back = Parse(*got);
    ASSERT_TRUE(back) << c.text;
    // Zero rows only have to parse: the text "0" no longer tells which sign the value had.
    if (c.value != 0) {
      EXPECT_EQ(back->as_number(), c.value) << c.text;
    }
  }
}

// JSON has no text for NaN or the infinities, so writing must fail rather than emit something a
// reader would reject. Both the compact and the indented writer are tried, one through a generic
// value and one through a record member, and the messages must be equal.
TEST(JsonNumber, NonFiniteNumbersAreErrors) {
  const std::pair<double, const char*> cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& [v, msg] : cases) {
    // The bad number comes after a good one inside an array, so the error has to travel out of a
    // nested value when part of the output may already be written.
    auto compact = Marshal(Value(Array{Value(1), Value(v)}));
    ASSERT_FALSE(compact) << msg;
    EXPECT_EQ(compact.error().message, msg);
    testing::Scalars s;
    s.d = v;
    auto indented = MarshalIndent(s, "  ");
    ASSERT_FALSE(indented) << msg;
    EXPECT_EQ(indented.error().message, msg);
  }
}

// The limits of each integer type are where a detour through double would show: the largest uint64
// would turn into 18446744073709552000. The double member beside them does round, from ...678 to
// ...680, so the two paths can be compared in one text.
TEST(JsonNumber, IntegerMembersAreWrittenExactly) {
  testing::Scalars s;
  s.i32 = std::numeric_limits<std::int32_t>::min();
  s.i64 = std::numeric_limits<std::int64_t>::min();
  s.u64 = std::numeric_limits<std::uint64_t>::max();
  s.d = 123456789012345678.0;
  auto got = Marshal(s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"b":false,"i32":-2147483648,"i64":-9223372036854775808,"u64":18446744073709551615,)"
                  R"("d":123456789012345680,"s":""})");
}

// Reading a number into each kind of member: accepted value or exact error.
struct ReadCase {
  // Text of a whole record; a number is always tried as the value of a named member, so the
  // messages can name the field.
  const char* json;
  const char* error;  // nullptr: accepted
};

// An integer member judges the number by its text as well as its value: a fraction or an exponent
// is refused even when the result would be whole, as with 1.0, 1e3 and 1E+0. The message quotes
// the number just as it was written, and syntax errors have wording of their own, without a field.
TEST(JsonNumber, ReadsIntegersOnlyWhenIntegralAndInRange) {
  // Each limit is paired with its neighbour one step outside. "-0" is accepted for int64 but
  // refused for uint64, where the minus sign alone is enough. For a double, 1e-400 is too small
  // and still accepted, while 1e400 is too large and an error. In "01" the number ends after the
  // 0, so the complaint is about the 1 that stands where a comma or brace belongs.
  const ReadCase cases[] = {
      {R"({"i32":2147483647})", nullptr},
      {R"({"i32":-2147483648})", nullptr},
      {R"({"i32":2147483648})", "json: cannot unmarshal number 2147483648 into field i32 of type int32"},
      {R"({"i32":-2147483649})", "json: cannot unmarshal number -2147483649 into field i32 of type int32"},
      {R"({"i64":9223372036854775807})", nullptr},
      {R"({"i64":-9223372036854775808})", nullptr},
      {R"({"i64":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field i64 of type int64"},
      {R"({"i64":-0})", nullptr},
      {R"({"i64":1.0})", "json: cannot unmarshal number 1.0 into field i64 of type int64"},
      {R"({"i64":1.5})", "json: cannot unmarshal number 1.5 into field i64 of type int64"},
      {R"({"i64":1e3})", "json: cannot unmarshal number 1e3 into field i64 of type int64"},
      {R"({"i64":1E+0})", "json: cannot unmarshal number 1E+0 into field i64 of type int64"},
      {R"({"u64":18446744073709551615})", nullptr},
      {R"({"u64":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field u64 of type uint64"},
      {R"({"u64":-1})", "json: cannot unmarshal number -1 into field u64 of type uint64"},
      {R"({"u64":-0})", "json: cannot unmarshal number -0 into field u64 of type uint64"},
      {R"({"i64":123456789012345678e0})",
       "json: cannot unmarshal number 123456789012345678e0 into field i64 of type int64"},
      {R"({"d":1e308})", nullptr},
      {R"({"d":1e-400})", nullptr},
      {R"({"d":1e400})", "json: cannot unmarshal number 1e400 into field d of type float64"},
      {R"({"d":-12.5e-3})", nullptr},
      {R"({"i64":01})", "invalid character '1' after object key:value pair"},
      {R"({"i64":-})", "invalid character '}' in numeric literal"},
      {R"({"i64":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"i64":1e})", "invalid character '}' in exponent of numeric literal"},
      {R"({"i64":+1})", "invalid character '+' looking for beginning of value"},
      {R"({"i64":.5})", "invalid character '.' looking for beginning of value"},
      {R"({"i64":12)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    // A fresh record for each row, so that no row sees a member set by an earlier one.
    testing::Scalars s;
    auto r = Unmarshal(c.json, s);
    if (c.error == nullptr) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(r) << c.json << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().message, c.error) << c.json;
    }
  }
}

// The rows above check only acceptance; this checks the stored values. 9007199254740993 is 2 to
// the 53rd plus one, the first positive integer a double cannot hold: by way of a double it would
// arrive as ...992.
TEST(JsonNumber, ReadValuesLandInTheMembers) {
  testing::Scalars s;
  ASSERT_TRUE(Unmarshal(R"({"i32":-7,"i64":9007199254740993,"u64":18446744073709551615,"d":-12.5e-3})", s));
  EXPECT_EQ(s.i32, -7);
  EXPECT_EQ(s.i64, 9007199254740993);  // exact: never through a double
  EXPECT_EQ(s.u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s.d, -0.0125);
  // Eighteen digits and more, either sign, at the end of the text too.
  const struct {
    const char* json;
    // Both integer members are compared in each row, so the values cover a negative number, one
    // with nineteen digits and an unsigned one beyond the int64 range.
    std::int64_t i64;
    std::uint64_t u64;
  } exact[] = {
      {R"({"i64":-999999999999999999,"u64":123456789012345678})", -999999999999999999, 123456789012345678u},
      {R"({"i64":1000000000000000001,"u64":10000000000000000001})", 1000000000000000001, 10000000000000000001u},
      {R"({"u64":0,"i64":0})", 0, 0},
  };
  for (const auto& c : exact) {
    testing::Scalars t;
    ASSERT_TRUE(Unmarshal(c.json, t)) << c.json;
    EXPECT_EQ(t.i64, c.i64) << c.json;
    EXPECT_EQ(t.u64, c.u64) << c.json;
  }
}

// A generic value keeps numbers as doubles only, so an integer beyond 2 to the 53rd may lose
// digits here although an int64 member would keep them.
TEST(JsonNumber, AnyValueReadsNumbersAsDoubles) {
  auto v = Parse(R"([123456789012345678, 1E2, -0.0, 1e-400])");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->as_array().size(), 4u);
  EXPECT_EQ(v->as_array()[0].as_number(), 123456789012345678.0);
  EXPECT_EQ(v->as_array()[1].as_number(), 100.0);
  // The sign bit is asked for directly because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(v->as_array()[2].as_number()));
  EXPECT_EQ(v->as_array()[3].as_number(), 0.0);
  // Writing back shows what is lost: the rounded digits, the exponent form of 1E2, and the sign of
  // -0.0.
  EXPECT_EQ(*Marshal(*v), "[123456789012345680,100,0,0]");
  auto big = Parse("1e400");
  ASSERT_FALSE(big);
  // At the top level there is no member to name, so the message says "into value" where a record
  // says "into field d".
  EXPECT_EQ(big.error().message, "json: cannot unmarshal number 1e400 into value of type float64");
}

// Integers are read by a shorter way than other numbers: the double must be
// the one the number's text rounds to, bit for bit, on both sides of that way.
TEST(JsonNumber, AnyValueIntegersAreTheTextsDouble) {
  // The texts run past 2 to the 53rd, past eighteen digits and past both 64-bit ranges.
  // 9007199254740993 and -9007199254740995 are exact ties between two doubles and go to the even
  // one, ...992 and ...996. The last three are not plain JSON integers: two must be refused and
  // "1.0" is read as an ordinary number.
  const char* texts[] = {"0",
                         "-0",
                         "7",
                         "-12",
                         "9007199254740993",
                         "-9007199254740995",
                         "12345678901234567",
                         "123456789012345678",
                         "999999999999999999",
                         "-999999999999999999",
                         "1000000000000000000",
                         "9223372036854775807",
                         "-9223372036854775809",
                         "18446744073709551617",
                         "00",
                         "-",
                         "1.0"};
  for (const char* text : texts) {
    const std::string t = text;
    double want = 0;
    // The standard library's correctly rounded conversion serves as the reference, independent of
    // the parser under test.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), want);
    // from_chars has to consume the whole text to count. It accepts "00" as zero, which JSON
    // forbids, so that text is excluded by name; "-" already fails by its error code.
    const bool json_number = ec == std::errc() && end == t.data() + t.size() && t != "00";
    auto v = Parse(t);
    ASSERT_EQ(v.has_value(), json_number) << t;
    if (!v) continue;
    const double got = v->as_number();
    // Comparing bytes tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << t << ": " << got << " against " << want;
  }
}

}  // namespace
}  // namespace vg::json
