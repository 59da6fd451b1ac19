#pragma once
// Counters, gauges and histograms with labels, kept for the Prometheus text
// exposition. Knows nothing of HTTP.
//
// A family (name, help, label names) is registered once; each label set gets a
// series on first use, and a handle to it is then updated without any lock:
//   - counters and histograms are split in per-thread shards of relaxed atomics
//     (each thread keeps to its own cache line), summed when scraped;
//   - gauges are one atomic (they are set as well as added to).
// Family::With looks a label set up through a per-thread cache, so a hot path
// that cannot keep its handles takes no lock either once the thread has seen
// the set. Series are never removed: label values must come from small fixed
// sets (route patterns, known methods, outcomes), never straight from a request.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vg::metrics {

inline constexpr size_t kShards = 8;

namespace detail {

// The shard of the calling thread (threads are spread over the shards in turn).
size_t ShardIndex();

struct alignas(64) CounterShard {
  std::atomic<uint64_t> value{0};
};

struct CounterCell {
  std::array<CounterShard, kShards> shards;
  uint64_t Sum() const;
};

struct alignas(64) GaugeCell {
  std::atomic<int64_t> value{0};
};

// One shard: a count per bucket (the last one is +Inf) and the sum in nanoseconds.
struct alignas(64) HistogramShard {
  std::unique_ptr<std::atomic<uint64_t>[]> buckets;
  std::atomic<uint64_t> sum_ns{0};
};

struct HistogramCell {
  explicit HistogramCell(std::span<const int64_t> bounds_ns);
  std::span<const int64_t> bounds_ns;  // the family's upper bounds, ascending
  std::array<HistogramShard, kShards> shards;
};

}  // namespace detail

class Counter {
 public:
  Counter() = default;
  explicit Counter(detail::CounterCell* cell) : cell_(cell) {}
  void Inc(uint64_t n = 1) const { cell_->shards[detail::ShardIndex()].value.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return cell_->Sum(); }

 private:
  detail::CounterCell* cell_ = nullptr;
};

class Gauge {
 public:
  Gauge() = default;
  explicit Gauge(detail::GaugeCell* cell) : cell_(cell) {}
  void Add(int64_t n = 1) const { cell_->value.fetch_add(n, std::memory_order_relaxed); }
  void Sub(int64_t n = 1) const { cell_->value.fetch_sub(n, std::memory_order_relaxed); }
  void Set(int64_t v) const { cell_->value.store(v, std::memory_order_relaxed); }
  int64_t Value() const { return cell_->value.load(std::memory_order_relaxed); }

 private:
  detail::GaugeCell* cell_ = nullptr;
};

// Observations are durations; the exposition gives them in seconds.
class Histogram {
 public:
  Histogram() = default;
  explicit Histogram(detail::HistogramCell* cell) : cell_(cell) {}
  void Observe(std::chrono::nanoseconds d) const;
  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, then +Inf (= count)
    uint64_t sum_ns = 0;
  };
  Snapshot Read() const;

 private:
  detail::HistogramCell* cell_ = nullptr;
};

enum class Type { Counter, Gauge, Histogram };

// One metric family. Labels are given in the order of the family's label names.
class Family {
 public:
  Family(std::string name, std::string help, Type type, std::vector<std::string> label_names,
         std::vector<double> bounds_seconds = {});
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  Type type() const { return type_; }
  const std::vector<std::string>& label_names() const { return label_names_; }
  const std::vector<double>& bounds_seconds() const { return bounds_s_; }

  // The handle of a label set (registered on first use). A wrong number of
  // labels is a programming error: it throws std::invalid_argument.
  Counter CounterWith(std::initializer_list<std::string_view> labels);
  Gauge GaugeWith(std::initializer_list<std::string_view> labels);
  Histogram HistogramWith(std::initializer_list<std::string_view> labels);

  struct Series {
    std::vector<std::string> labels;
    std::unique_ptr<detail::CounterCell> counter;
    std::unique_ptr<detail::GaugeCell> gauge;
    std::unique_ptr<detail::HistogramCell> histogram;
  };
  // Calls fn for every series, in the order they were registered.
  void ForEach(const std::function<void(const Series&)>& fn) const;

 private:
  Series* Find(std::span<const std::string_view> labels);
  Series* Register(std::span<const std::string_view> labels, uint64_t hash);

  std::string name_, help_;
  Type type_;
  std::vector<std::string> label_names_;
  std::vector<double> bounds_s_;
  std::vector<int64_t> bounds_ns_;
  uint64_t id_;                // unique for the process's life (keys the per-thread caches)
  mutable std::mutex mutex_;   // registration and scraping only
  std::deque<Series> series_;  // stable addresses
  std::unordered_multimap<uint64_t, Series*> index_;
};

// A family computed when scraped (process figures read from /proc). Writes its
// whole text, HELP and TYPE lines included.
using Collector = std::function<void(std::string& out)>;

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registered once, at start-up; the reference stays valid for the registry's life.
  Family& Add(std::string name, std::string help, Type type, std::vector<std::string> label_names = {},
              std::vector<double> bounds_seconds = {});
  void AddCollector(Collector c);

  // The text exposition format (version 0.0.4).
  std::string Exposition() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Family> families_;
  std::vector<Collector> collectors_;
};

// Default upper bounds of latency histograms, in seconds.
std::vector<double> LatencyBounds();

}  // namespace vg::metrics
