#pragma once
// RateLimitPerClient: a token bucket per client address, of a bounded table.
// Entries whose bucket is full again are forgotten (a fresh one behaves the
// same) as requests pass; at the cap, the address seen least recently makes
// room. The table is shared by the I/O threads (one client's connections may
// sit on several), so it is locked; off, it is never made.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "http/client_counts.hpp"
#include "http/token_bucket.hpp"

namespace vg::http {

class ClientRates {
 public:
  using Clock = TokenBucket::Clock;
  // `rate` requests a second, in bursts of `burst`, for at most `cap` addresses.
  ClientRates(double rate, uint32_t burst, size_t cap);

  // Zero when the client may go on, else how long until it may.
  Clock::duration Take(const ClientKey& client, Clock::time_point now = Clock::now());
  size_t Size();

 private:
  struct Hash {
    size_t operator()(const ClientKey& k) const;
  };
  struct Entry {
    Entry(double rate, uint32_t burst) : bucket(rate, burst) {}
    TokenBucket bucket;
    std::list<ClientKey>::iterator seen;  // its place in `order_`
  };
  void Forget(std::unordered_map<ClientKey, Entry, Hash>::iterator it);

  const double rate_;
  const uint32_t burst_;
  const size_t cap_;
  std::mutex mu_;
  std::unordered_map<ClientKey, Entry, Hash> table_;
  std::list<ClientKey> order_;  // least recently seen first
};

}  // namespace vg::http
