/*
 * Limits a rate with one atomic time instead of a token count: each admitted call moves tat_ns_
 * one interval on, and calls are refused while it is too far ahead of now.
 */
#include "http/token_bucket.hpp"

#include <algorithm>
#include <cmath>

namespace vg::http {

TokenBucket::TokenBucket(double rate, uint32_t burst)
    : rate_(rate),
      burst_(std::max<uint32_t>(burst, 1)),
      interval_ns_(std::max<int64_t>(1, static_cast<int64_t>(std::llround(1e9 / rate)))),
      tolerance_ns_(interval_ns_ * static_cast<int64_t>(burst_ - 1)) {}

TokenBucket::Clock::duration TokenBucket::Take(Clock::time_point now) {
  const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t tat = tat_ns_.load(std::memory_order_relaxed);
  while (true) {
    const int64_t from = std::max(tat, t);
    // At rate 10 and burst 3 (interval 100 ms, tolerance 200 ms), three calls at once pass; the
    // fourth finds 300 ms and is told to wait 100.
    if (from - t > tolerance_ns_) return std::chrono::nanoseconds(from - t - tolerance_ns_);
    if (tat_ns_.compare_exchange_weak(tat, from + interval_ns_, std::memory_order_relaxed)) return {};
  }
}

bool TokenBucket::FullAt(Clock::time_point now) const {
  const int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return tat_ns_.load(std::memory_order_relaxed) <= t;
}

uint32_t RetryAfterSeconds(TokenBucket::Clock::duration wait) {
  const double s = std::chrono::duration<double>(wait).count();
  return static_cast<uint32_t>(std::clamp(std::ceil(s), 1.0, 86400.0));
}

}  // namespace vg::http
