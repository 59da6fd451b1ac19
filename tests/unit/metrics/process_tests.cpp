/*
 * Checks the parsers behind the process metrics on fixed text in the format of Linux
 * /proc/[pid]/stat and /proc/stat, so no live process is read.
 */
#include "metrics/process.hpp"

#include <gtest/gtest.h>

namespace m = vg::metrics;

TEST(ProcessMetrics, ParseStat) {
  // Fields 14/15 utime stime, 22 starttime, 23 vsize, 24 rss (pages).
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 1 0 12345 104857600 2560 18446744073709551615";
  auto s = m::ParseProcStat("42 (vgate)" + tail, 100, 4096);
  ASSERT_TRUE(s);
  // With 100 ticks a second, (250 + 150) / 100 gives 4 s, and a start of 12345 ticks gives 123.45
  // s.
  EXPECT_DOUBLE_EQ(s->cpu_seconds, 4.0);
  EXPECT_DOUBLE_EQ(s->start_after_boot, 123.45);
  EXPECT_EQ(s->virtual_bytes, 104857600u);
  EXPECT_EQ(s->resident_bytes, 2560u * 4096);
  // A command name with blanks and parentheses of its own.
  auto odd = m::ParseProcStat("42 (a) b (c)" + tail + "\n", 100, 4096);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->resident_bytes, 2560u * 4096);
  // No parentheses, too few fields, and a word where the resident page count belongs.
  const std::string bads[] = {"", "42 vgate S 1 2", "42 (vgate) S 1 2 3",
                              "42 (vgate)" + tail.substr(0, tail.rfind(" 2560")) + " x 1"};
  for (const auto& bad : bads) EXPECT_FALSE(m::ParseProcStat(bad, 100, 4096)) << bad;
  // Zero ticks a second cannot serve as a divisor.
  EXPECT_FALSE(m::ParseProcStat("42 (vgate)" + tail, 0, 4096));
}

// The key must be the whole word at the start of a line.
TEST(ProcessMetrics, ParseBootTime) {
  EXPECT_EQ(m::ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1765000000\nprocesses 9\n"), 1765000000.0);
  EXPECT_EQ(m::ParseBootTime("cpu 1\nbtime 7"), 7.0);
  EXPECT_FALSE(m::ParseBootTime("cpu 1\nprocesses 9\n"));
  EXPECT_FALSE(m::ParseBootTime("btime x\n"));
  EXPECT_FALSE(m::ParseBootTime("xbtime 5\n"));
}
