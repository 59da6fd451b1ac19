// Amount text: base units / 1e8 with exactly four decimals, nearest with ties
// to even on the exact binary quotient.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert/convert.hpp"

namespace vg::convert {
namespace {

struct AmountCase {
  int64_t units;
  const char* text;
};

TEST(AmountText, TableOfIntegers) {
  const AmountCase cases[] = {
      {100000000, "1.0000"},
      {1000000, "0.0100"},
      {12345678, "0.1235"},
      {5000, "0.0001"},  // the double of 0.00005 lies just above the tie
      {4999, "0.0000"},
      {1, "0.0000"},
      {0, "0.0000"},
      {-150000000, "-1.5000"},
      {-1, "-0.0000"},
      {-4999, "-0.0000"},
      {-5001, "-0.0001"},
      {3125000, "0.0312"},  // 0.03125 is exact in binary: tie to the even digit
      {9375000, "0.0938"},  // 0.09375 exact: tie to the even digit 8
      {1875000, "0.0187"},  // the double of 0.01875 lies just below the tie
      {15000, "0.0001"},    // so does the double of 0.00015
      {123456789012345678, "1234567890.1235"},
      {250000000, "2.5000"},
      {1800000000, "18.0000"},
      {INT64_MAX, "92233720368.5478"},
      {INT64_MIN, "-92233720368.5478"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AmountText(c.units), c.text) << "units " << c.units;
  }
}

TEST(AmountText, GenericNumbersAreDividedDirectly) {
  struct D {
    double units;
    const char* text;
  };
  const D cases[] = {
      {150000000.0, "1.5000"},        {0.5, "0.0000"},          {-0.0, "-0.0000"},
      {1e22, "100000000000000.0000"}, {12345.6789e4, "1.2346"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AmountText(c.units), c.text) << "units " << c.units;
  }
  // The largest double still prints in fixed notation, no exponent.
  std::string big = AmountText(1.7976931348623157e308);
  EXPECT_EQ(big.find('e'), std::string::npos) << big;
  EXPECT_EQ(big.substr(big.size() - 5), ".0000") << big;
}

// Amounts are written with integer arithmetic where they can be: the text
// must be to_chars's own, for amounts across every binary exponent, exact
// ties, and the largest and smallest ones.
TEST(AmountText, SameAsToCharsEverywhere) {
  auto reference = [](double units) {
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, units / 1e8, std::chars_format::fixed, 4);
    return ec == std::errc() ? std::string(buf, end) : std::string("0.0000");
  };
  std::mt19937_64 random(20261218);
  std::vector<double> units = {0.0, -0.0, 1e-300, -4e-320, 5e-324, 1e30, -1e30, 4.5e15, 4.5e19, 1.8e23, 1.9e23};
  for (int k = -40; k <= 40; ++k) units.push_back(k * 3125000.0);  // k/32 coins: exact, the odd ones ties
  for (int i = 0; i < 20000; ++i) {
    units.push_back(static_cast<double>(static_cast<int64_t>(random())));
    units.push_back(static_cast<double>(static_cast<int64_t>(random() >> (random() % 64))));
    // Any double whose quotient lies between 2^-70 and 2^56 coins, and beyond.
    const uint64_t exponent = 1023 + 26 - 70 + random() % 130;
    units.push_back(std::bit_cast<double>((random() & ((uint64_t{1} << 52) - 1)) | (exponent << 52) |
                                          (random() & (uint64_t{1} << 63))));
  }
  for (double u : units) {
    ASSERT_EQ(AmountText(u), reference(u)) << std::hexfloat << u;
  }
}

}  // namespace
}  // namespace vg::convert
