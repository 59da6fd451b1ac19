/*
 * Checks Gunzip against bodies compressed by the Gzip helper: first that content survives the
 * round trip, then that damaged or oversized input is refused with the right status. The second
 * argument limits the decompressed size, not the input size.
 */
#include <gtest/gtest.h>

#include <random>

#include "http/gzip.hpp"
#include "http/gzip_helper.hpp"

using vg::http::Gunzip;
using vg::http::GunzipStatus;
using vg::http::testing::Gzip;

TEST(Gzip, Decodes) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  std::string random(100000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  const std::pair<const char*, std::string> cases[] = {
      {"text", "{\"hello\": \"world\"}"},
      {"empty content", ""},
      {"random bytes", random},
      {"repetitive", std::string(1 << 20, 'a')},
  };
  for (const auto& [name, plain] : cases) {
    auto got = Gunzip(Gzip(plain), 2 << 20);
    ASSERT_EQ(got.status, GunzipStatus::Ok) << name << ": " << got.message;
    EXPECT_EQ(got.data, plain) << name;
  }
  // Decoding must go on after the first member ends, yet bytes that start no member are an error,
  // as the "trailing garbage" row shows.
  auto two = Gunzip(Gzip("ab") + Gzip("cd"), 100);
  ASSERT_EQ(two.status, GunzipStatus::Ok) << two.message;
  EXPECT_EQ(two.data, "abcd") << "concatenated members";
}

TEST(Gzip, RefusesBadOrLarge) {
  std::string good = Gzip(std::string(5000, 'x'));
  struct Case {
    const char* name;
    std::string in;
    size_t limit;
    GunzipStatus want;
  };
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  std::string bad_crc = good;
  // A gzip member ends with a four-byte CRC and a four-byte length, so the sixth byte from the end
  // lies in the CRC.
  bad_crc[bad_crc.size() - 6] ^= 1;
  const Case cases[] = {
      {"not gzip", "plain text body", 1 << 20, GunzipStatus::Broken},
      {"empty", "", 1 << 20, GunzipStatus::Broken},
      {"truncated", good.substr(0, good.size() - 10), 1 << 20, GunzipStatus::Broken},
      {"header only", good.substr(0, 10), 1 << 20, GunzipStatus::Broken},
      {"corrupt", corrupt, 1 << 20, GunzipStatus::Broken},
      {"bad checksum", bad_crc, 1 << 20, GunzipStatus::Broken},
      {"trailing garbage", good + "junk", 1 << 20, GunzipStatus::Broken},
      {"over the limit", good, 4999, GunzipStatus::TooLarge},
      {"at the limit", good, 5000, GunzipStatus::Ok},
      {"bomb", Gzip(std::string(64 << 20, '\0')), 1 << 20, GunzipStatus::TooLarge},
  };
  for (const auto& c : cases) {
    auto got = Gunzip(c.in, c.limit);
    EXPECT_EQ(got.status, c.want) << c.name << ": " << got.message;
    // A refusal hands out no partial output, even when decoding had begun.
    if (c.want != GunzipStatus::Ok) {
      EXPECT_TRUE(got.data.empty()) << c.name;
    }
  }
}
