/*
 * Checks Base64 in both directions against fixed pairs, then checks that malformed text is
 * refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "app/base64.hpp"

namespace vg::app {
namespace {

TEST(Base64, RoundTripAndRefusals) {
  const char* texts[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"};
  const char* want[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy", "/wAQ"};
  for (size_t i = 0; i < std::size(texts); ++i) {
    // The last text holds a zero byte, where strlen would stop after one byte, so its length of 3
    // is given by hand.
    std::string in(texts[i], i == 7 ? 3 : std::strlen(texts[i]));
    EXPECT_EQ(Base64Encode(in), want[i]) << i;
    auto back = Base64Decode(want[i]);
    ASSERT_TRUE(back) << want[i];
    EXPECT_EQ(*back, in) << want[i];
  }
  // These have wrong padding, a foreign character, or data after the padding.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace vg::app
