#include "metrics/registry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "metrics/exposition.hpp"

namespace vg::metrics {
namespace detail {

size_t ShardIndex() {
  static std::atomic<size_t> next{0};
  thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return index;
}

uint64_t CounterCell::Sum() const {
  uint64_t sum = 0;
  for (const auto& s : shards) sum += s.value.load(std::memory_order_relaxed);
  return sum;
}

HistogramCell::HistogramCell(std::span<const int64_t> bounds) : bounds_ns(bounds) {
  for (auto& s : shards) {
    s.buckets = std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1);
    for (size_t i = 0; i <= bounds.size(); ++i) s.buckets[i].store(0, std::memory_order_relaxed);
  }
}

}  // namespace detail

namespace {

// Each label's own hash (eight bytes at a time), combined in order, so that
// ("ab", "c") and ("a", "bc") differ.
uint64_t HashLabels(std::span<const std::string_view> labels) {
  uint64_t h = labels.size();
  for (auto l : labels) h = (h ^ std::hash<std::string_view>{}(l)) * 0x9e3779b97f4a7c15ull + 0x7f4a7c15;
  return h;
}

bool SameLabels(const std::vector<std::string>& have, std::span<const std::string_view> want) {
  return std::equal(have.begin(), have.end(), want.begin(), want.end());
}

std::atomic<uint64_t> g_family_ids{1};

// Per thread: (family id, label hash) -> series, so a label set the thread has
// seen is found without the family's lock. Family ids are never reused, so an
// entry of a family that is gone is never hit again.
struct CacheKey {
  uint64_t family, hash;
  bool operator==(const CacheKey&) const = default;
};
struct CacheHash {
  size_t operator()(const CacheKey& k) const { return k.hash ^ (k.family * 0x9e3779b97f4a7c15ull); }
};
using ThreadCache = std::unordered_map<CacheKey, Family::Series*, CacheHash>;

}  // namespace

void Histogram::Observe(std::chrono::nanoseconds d) const {
  int64_t ns = std::max<int64_t>(d.count(), 0);
  const auto& bounds = cell_->bounds_ns;
  // Few bounds: a linear scan beats a binary search here.
  size_t i = 0;
  while (i < bounds.size() && ns > bounds[i]) ++i;
  auto& shard = cell_->shards[detail::ShardIndex()];
  shard.buckets[i].fetch_add(1, std::memory_order_relaxed);
  shard.sum_ns.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Read() const {
  Snapshot snap;
  size_t n = cell_->bounds_ns.size() + 1;
  snap.cumulative.assign(n, 0);
  for (const auto& s : cell_->shards) {
    for (size_t i = 0; i < n; ++i) snap.cumulative[i] += s.buckets[i].load(std::memory_order_relaxed);
    snap.sum_ns += s.sum_ns.load(std::memory_order_relaxed);
  }
  for (size_t i = 1; i < n; ++i) snap.cumulative[i] += snap.cumulative[i - 1];
  return snap;
}

Family::Family(std::string name, std::string help, Type type, std::vector<std::string> label_names,
               std::vector<double> bounds_seconds)
    : name_(std::move(name)),
      help_(std::move(help)),
      type_(type),
      label_names_(std::move(label_names)),
      bounds_s_(std::move(bounds_seconds)),
      id_(g_family_ids.fetch_add(1, std::memory_order_relaxed)) {
  if (!ValidMetricName(name_)) throw std::invalid_argument("metric name " + name_);
  for (const auto& l : label_names_)
    if (!ValidLabelName(l) || l == "le") throw std::invalid_argument(name_ + ": label name " + l);
  if (type_ == Type::Histogram) {
    if (bounds_s_.empty()) bounds_s_ = LatencyBounds();
    for (size_t i = 0; i < bounds_s_.size(); ++i) {
      if (!(bounds_s_[i] > 0) || !std::isfinite(bounds_s_[i]) || (i > 0 && bounds_s_[i] <= bounds_s_[i - 1]))
        throw std::invalid_argument(name_ + ": histogram bounds must be finite, positive and ascending");
      bounds_ns_.push_back(static_cast<int64_t>(std::llround(bounds_s_[i] * 1e9)));
    }
  }
}

Family::Series* Family::Find(std::span<const std::string_view> labels) {
  if (labels.size() != label_names_.size())
    throw std::invalid_argument(name_ + ": " + std::to_string(labels.size()) + " labels given, " +
                                std::to_string(label_names_.size()) + " expected");
  // First, per thread, by where the labels lie rather than by what they say:
  // callers pass the same literals and table entries again and again, and a
  // slot is used only when its series has these very labels (so a place that
  // holds other text now, or a label set that shares the slot, only misses).
  struct Recent {
    uint64_t family = 0;
    Series* series = nullptr;
  };
  thread_local std::array<Recent, 64> recent;
  uint64_t where = id_;
  for (auto l : labels) where = (where ^ reinterpret_cast<uintptr_t>(l.data()) ^ l.size()) * 0x9e3779b97f4a7c15ull;
  Recent& slot = recent[where >> 58];
  if (slot.family == id_ && SameLabels(slot.series->labels, labels)) return slot.series;
  uint64_t hash = HashLabels(labels);
  thread_local ThreadCache cache;
  CacheKey key{id_, hash};
  Series* s = nullptr;
  if (auto it = cache.find(key); it != cache.end() && SameLabels(it->second->labels, labels)) {
    s = it->second;
  } else {
    s = Register(labels, hash);
    cache[key] = s;  // a colliding label set simply takes the slot over
  }
  slot = {id_, s};
  return s;
}

Family::Series* Family::Register(std::span<const std::string_view> labels, uint64_t hash) {
  std::lock_guard g(mutex_);
  auto [first, last] = index_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (SameLabels(it->second->labels, labels)) return it->second;
  Series& s = series_.emplace_back();
  s.labels.assign(labels.begin(), labels.end());
  switch (type_) {
    case Type::Counter: s.counter = std::make_unique<detail::CounterCell>(); break;
    case Type::Gauge: s.gauge = std::make_unique<detail::GaugeCell>(); break;
    case Type::Histogram: s.histogram = std::make_unique<detail::HistogramCell>(bounds_ns_); break;
  }
  index_.emplace(hash, &s);
  return &s;
}

Counter Family::CounterWith(std::initializer_list<std::string_view> labels) {
  if (type_ != Type::Counter) throw std::invalid_argument(name_ + " is not a counter");
  return Counter(Find(labels)->counter.get());
}

Gauge Family::GaugeWith(std::initializer_list<std::string_view> labels) {
  if (type_ != Type::Gauge) throw std::invalid_argument(name_ + " is not a gauge");
  return Gauge(Find(labels)->gauge.get());
}

Histogram Family::HistogramWith(std::initializer_list<std::string_view> labels) {
  if (type_ != Type::Histogram) throw std::invalid_argument(name_ + " is not a histogram");
  return Histogram(Find(labels)->histogram.get());
}

void Family::ForEach(const std::function<void(const Series&)>& fn) const {
  std::lock_guard g(mutex_);
  for (const auto& s : series_) fn(s);
}

Family& Registry::Add(std::string name, std::string help, Type type, std::vector<std::string> label_names,
                      std::vector<double> bounds_seconds) {
  std::lock_guard g(mutex_);
  for (const auto& f : families_)
    if (f.name() == name) throw std::invalid_argument("metric " + name + " registered twice");
  return families_.emplace_back(std::move(name), std::move(help), type, std::move(label_names),
                                std::move(bounds_seconds));
}

void Registry::AddCollector(Collector c) {
  std::lock_guard g(mutex_);
  collectors_.push_back(std::move(c));
}

std::string Registry::Exposition() const {
  std::lock_guard g(mutex_);
  std::string out;
  for (const auto& f : families_) WriteFamily(out, f);
  for (const auto& c : collectors_) c(out);
  return out;
}

std::vector<double> LatencyBounds() {
  return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
}

}  // namespace vg::metrics
