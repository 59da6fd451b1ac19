/*
 * Checks metrics from registration to the exposed text. Add on a registry returns a family, the
 * family hands out a series for a set of label values and creates it at first use, and handles
 * asked for with equal labels act on the same series. Counts are read back through such handles or
 * from the exposition text. Each registry test builds its own registries, so names can repeat
 * between tests. The last two tests call the formatting and naming rules directly.
 */
#include "metrics/registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "metrics/exposition.hpp"

using namespace std::chrono_literals;
using vg::metrics::Registry;
using vg::metrics::Type;

// Families appear in the order they were added, and one without series still gets its HELP and
// TYPE lines. Help text has backslashes and line breaks escaped; label values have quotes escaped
// as well.
TEST(Registry, ExpositionOfEachType) {
  Registry r;
  auto& requests = r.Add("t_requests_total", "Requests.\nSecond line \\ here.", Type::Counter, {"route", "code"});
  auto& open = r.Add("t_open", "Open now.", Type::Gauge);
  auto& latency = r.Add("t_seconds", "Latency.", Type::Histogram, {"route"}, {0.1, 1});
  r.Add("t_unused_total", "No series yet.", Type::Counter, {"x"});

  requests.CounterWith({"/a", "200"}).Inc();
  requests.CounterWith({"/a", "200"}).Inc(2);
  requests.CounterWith({"we\"ird\\path\nx", "404"}).Inc();
  // A gauge may go below zero: 5 less 7 is exposed as -2.
  open.GaugeWith({}).Add(5);
  open.GaugeWith({}).Sub(7);
  // Buckets are cumulative. 50 ms, 100 ms and the clamped -1 ms fall within 0.1, giving 3; nothing
  // lies between 0.1 and 1, so that bucket repeats 3; the 2 s only reaches +Inf, giving 4. The sum
  // is 0.05 + 0.1 + 2 + 0 = 2.15 seconds.
  auto h = latency.HistogramWith({"/a"});
  h.Observe(50ms);
  h.Observe(100ms);  // upper bounds are inclusive
  h.Observe(2s);
  h.Observe(-1ms);  // a clock step back counts as zero

  EXPECT_EQ(r.Exposition(),
            "# HELP t_requests_total Requests.\\nSecond line \\\\ here.\n"
            "# TYPE t_requests_total counter\n"
            "t_requests_total{route=\"/a\",code=\"200\"} 3\n"
            "t_requests_total{route=\"we\\\"ird\\\\path\\nx\",code=\"404\"} 1\n"
            "# HELP t_open Open now.\n"
            "# TYPE t_open gauge\n"
            "t_open -2\n"
            "# HELP t_seconds Latency.\n"
            "# TYPE t_seconds histogram\n"
            "t_seconds_bucket{route=\"/a\",le=\"0.1\"} 3\n"
            "t_seconds_bucket{route=\"/a\",le=\"1\"} 3\n"
            "t_seconds_bucket{route=\"/a\",le=\"+Inf\"} 4\n"
            "t_seconds_sum{route=\"/a\"} 2.15\n"
            "t_seconds_count{route=\"/a\"} 4\n"
            "# HELP t_unused_total No series yet.\n"
            "# TYPE t_unused_total counter\n");
}

// Updates must not be lost whether a thread keeps its handle or looks the series up on every pass,
// and threads racing to create a series must end up sharing one.
TEST(Registry, CountsFromManyThreadsAddUp) {
  Registry r;
  auto& c = r.Add("t_total", "t", Type::Counter, {"k"});
  auto& h = r.Add("t_seconds", "t", Type::Histogram, {}, {0.001});
  constexpr int kThreads = 4, kEach = 50000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      auto held = c.CounterWith({"held"});
      for (int i = 0; i < kEach; ++i) {
        held.Inc();
        c.CounterWith({i % 2 ? "odd" : "even"}).Inc();  // looked up each time, as a request path may
        // Threads 1 and 3 observe 2 ms, above the single bound of 1 ms, and threads 0 and 2
        // observe zero, below it.
        h.HistogramWith({}).Observe(t % 2 ? 2ms : 0ms);
      }
    });
  // All threads have to finish before the totals are read, or the exact comparisons below would
  // race with them.
  for (auto& t : ts) t.join();
  EXPECT_EQ(c.CounterWith({"held"}).Value(), uint64_t{kThreads * kEach});
  EXPECT_EQ(c.CounterWith({"odd"}).Value(), uint64_t{kThreads * kEach / 2});
  EXPECT_EQ(c.CounterWith({"even"}).Value(), uint64_t{kThreads * kEach / 2});
  int series = 0;
  c.ForEach([&](const auto&) { ++series; });
  EXPECT_EQ(series, 3);  // one series per label set, whichever thread made it
  auto snap = h.HistogramWith({}).Read();
  // Two threads of 50000 give 100000 in the first bucket, and all four give 200000 in the last,
  // which has no bound. The sum is 100000 times 2 ms, kept in whole nanoseconds so that it can be
  // compared exactly.
  EXPECT_EQ(snap.cumulative, (std::vector<uint64_t>{kThreads / 2 * kEach, kThreads * kEach}));
  EXPECT_EQ(snap.sum_ns, uint64_t{kThreads / 2 * kEach} * 2000000);
}

// A family that is gone leaves nothing behind in the threads' caches that a
// new family could pick up (a new registry often lands at the same address).
TEST(Registry, NewFamilyStartsFromZero) {
  // The registry is destroyed at the end of each round, and the next uses the same family name and
  // label. A leftover cache entry would show as a count other than zero at the first read.
  for (int round = 0; round < 3; ++round) {
    Registry r;
    auto& c = r.Add("t_total", "t", Type::Counter, {"k"});
    EXPECT_EQ(c.CounterWith({"a"}).Value(), 0u) << round;
    c.CounterWith({"a"}).Inc();
    EXPECT_EQ(c.CounterWith({"a"}).Value(), 1u) << round;
  }
}

// Label sets whose texts run together alike, or differ only in order, are
// series of their own.
TEST(Registry, LabelSetsAreTakenWhole) {
  Registry r;
  auto& c = r.Add("t_total", "t", Type::Counter, {"a", "b"});
  // The amounts are distinct powers of two, so a wrong total tells which series were merged: 3
  // would mean the first two.
  c.CounterWith({"ab", "c"}).Inc(1);
  c.CounterWith({"a", "bc"}).Inc(2);
  c.CounterWith({"c", "ab"}).Inc(4);
  c.CounterWith({"", "abc"}).Inc(8);
  EXPECT_EQ(c.CounterWith({"ab", "c"}).Value(), 1u);
  EXPECT_EQ(c.CounterWith({"a", "bc"}).Value(), 2u);
  EXPECT_EQ(c.CounterWith({"c", "ab"}).Value(), 4u);
  EXPECT_EQ(c.CounterWith({"", "abc"}).Value(), 8u);
}

// Labels are found again by where they lie first: a buffer that holds other
// text now, or a family that replaced one at the same place, is another series.
TEST(Registry, LabelsAreReadNotJustLocated) {
  Registry r;
  auto& c = r.Add("t_total", "t", Type::Counter, {"code"});
  // Has no terminating zero, so each view is made with its length. The address stays the same
  // while the text changes, which a lookup by address alone would get wrong.
  char buf[3];
  for (const char* code : {"200", "404", "200", "500", "200"}) {
    std::memcpy(buf, code, 3);
    c.CounterWith({std::string_view(buf, 3)}).Inc();
  }
  EXPECT_EQ(c.CounterWith({"200"}).Value(), 3u);
  EXPECT_EQ(c.CounterWith({"404"}).Value(), 1u);
  EXPECT_EQ(c.CounterWith({"500"}).Value(), 1u);
  for (int i = 0; i < 3; ++i) {
    Registry fresh;
    auto& f = fresh.Add("t_total", "t", Type::Counter, {"code"});
    // buf still holds "200" from the last pass of the loop above, so this pairs a known label
    // address with a family that has never seen it.
    f.CounterWith({std::string_view(buf, 3)}).Inc();
    EXPECT_EQ(f.CounterWith({"200"}).Value(), 1u) << "registry " << i;
  }
}

TEST(Registry, MisuseIsRefused) {
  Registry r;
  auto& c = r.Add("t_total", "t", Type::Counter, {"a", "b"});
  EXPECT_THROW(c.CounterWith({"x"}), std::invalid_argument);
  EXPECT_THROW(c.CounterWith({"x", "y", "z"}), std::invalid_argument);
  // The number of labels is right here, so only the kind of metric is wrong.
  EXPECT_THROW(c.GaugeWith({"x", "y"}), std::invalid_argument);
  EXPECT_THROW(c.HistogramWith({"x", "y"}), std::invalid_argument);
  EXPECT_THROW(r.Add("t_total", "again", Type::Counter), std::invalid_argument);
  EXPECT_THROW(r.Add("1bad", "t", Type::Counter), std::invalid_argument);
  EXPECT_THROW(r.Add("bad-name", "t", Type::Counter), std::invalid_argument);
  // Label names starting with two underscores are refused, and so is "le" on a histogram, which
  // the exposition adds itself to name the bucket bound.
  EXPECT_THROW(r.Add("t_l", "t", Type::Counter, {"__reserved"}), std::invalid_argument);
  EXPECT_THROW(r.Add("t_le", "t", Type::Histogram, {"le"}), std::invalid_argument);
  // Bounds must ascend and the first must be above zero.
  EXPECT_THROW(r.Add("t_b1", "t", Type::Histogram, {}, {1, 0.5}), std::invalid_argument);
  EXPECT_THROW(r.Add("t_b2", "t", Type::Histogram, {}, {0, 1}), std::invalid_argument);
  EXPECT_NO_THROW(r.Add("ns:t_ok", "t", Type::Histogram));  // default latency bounds
}

// Exponents have at least two digits here, as in "1e-05", unlike in the JSON writer. Infinities
// and NaN are valid values in this format and get a text instead of an error.
TEST(Exposition, Values) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},       {1, "1"},        {0.5, "0.5"},         {0.0005, "0.0005"},         {2.15, "2.15"},
      {30, "30"},     {1e21, "1e+21"}, {1e-5, "1e-05"},      {123456.789, "123456.789"}, {-3.25, "-3.25"},
      {kInf, "+Inf"}, {-kInf, "-Inf"}, {std::nan(""), "NaN"}};
  for (const auto& c : cases) EXPECT_EQ(vg::metrics::FormatValue(c.v), c.want) << c.want;
}

// The two rules differ on the colon, which metric names allow and label names do not. Both refuse
// an empty name, a leading digit and a dash.
TEST(Exposition, Names) {
  for (const char* ok : {"a", "_a", "a:b_c9", ":x"}) EXPECT_TRUE(vg::metrics::ValidMetricName(ok)) << ok;
  for (const char* bad : {"", "9a", "a-b", "a b", "a.b"}) EXPECT_FALSE(vg::metrics::ValidMetricName(bad)) << bad;
  for (const char* ok : {"a", "_a", "route", "a9"}) EXPECT_TRUE(vg::metrics::ValidLabelName(ok)) << ok;
  for (const char* bad : {"", "9a", "a:b", "__a", "a-b"}) EXPECT_FALSE(vg::metrics::ValidLabelName(bad)) << bad;
}
