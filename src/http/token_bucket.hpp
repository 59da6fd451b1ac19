#pragma once
// A token bucket of `rate` tokens a second holding `burst` at most, taken one
// per request from any thread. Kept as one atomic "theoretical arrival time"
// (the generic cell rate algorithm), which admits exactly what a bucket
// refilled continuously would: no lock on the request path, and nothing to
// refill on a timer.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vg::http {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // rate > 0 tokens a second, burst >= 1; it starts full.
  TokenBucket(double rate, uint32_t burst);

  // Takes a token at `now`: zero when there was one, else how long until
  // there is (nothing is taken then).
  Clock::duration Take(Clock::time_point now = Clock::now());

  // Whether a bucket left alone until `now` is full again (its entry may be
  // forgotten: a fresh one behaves the same).
  bool FullAt(Clock::time_point now) const;

  double rate() const { return rate_; }
  uint32_t burst() const { return burst_; }

 private:
  double rate_;
  uint32_t burst_;
  int64_t interval_ns_;   // time one token takes to come back
  int64_t tolerance_ns_;  // (burst - 1) intervals: how far ahead of now the arrival time may run
  std::atomic<int64_t> tat_ns_{0};
};

// Whole seconds to wait, at least one: the Retry-After of a refusal.
uint32_t RetryAfterSeconds(TokenBucket::Clock::duration wait);

}  // namespace vg::http
