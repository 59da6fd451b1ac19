#pragma once
// What the server's parts share: the options, the open connections and each
// I/O thread's sessions and idle list. Inside the server's own files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include "http/client_counts.hpp"
#include "http/client_rates.hpp"
#include "http/dispatch.hpp"
#include "http/server.hpp"

namespace vg::http {

using Clock = std::chrono::steady_clock;

class Connection;
class TlsContexts;

// A connection waits this long for a request before it may be closed to make
// room at the cap: a client that has just connected, or just had its answer,
// usually has its request on the way.
constexpr auto kIdleBeforeEviction = std::chrono::seconds(1);

// An I/O thread's connections that wait for a request, longest-idle first:
// linked through the sessions, touched only by that thread. `oldest` is when
// the first of them began to wait (Clock ticks), for the listener to find
// the longest-idle connection of all at the cap.
struct IdleList {
  static constexpr Clock::rep kNone = std::numeric_limits<Clock::rep>::max();
  Connection* head = nullptr;
  Connection* tail = nullptr;
  std::atomic<Clock::rep> oldest{kNone};
};

struct Shared {
  const Dispatcher& dispatcher;
  ServerOptions options;
  std::atomic<size_t> open{0};
  std::function<void(const Served&)> on_served;
  // Set when the server stops taking requests: idle connections close, and a
  // connection closes after the answer in flight.
  std::atomic<bool> draining{false};
  // The sessions of each I/O thread, touched only by that thread.
  std::vector<std::unordered_set<Connection*>> sessions;
  std::unique_ptr<IdleList[]> idle;  // one per I/O thread
  ClientCounts clients;
  std::unique_ptr<ClientRates> client_rates;  // RateLimitPerClient; null: off
  // TLS listeners: the context of new handshakes (the server owns it); null: plain HTTP.
  TlsContexts* tls = nullptr;

  // The bound of a read or write: ServerTimeOut when set, else `fallback`.
  Clock::duration Limit(Clock::duration fallback) const {
    if (options.timeout_seconds <= 0) return fallback;
    return std::min<Clock::duration>(fallback, std::chrono::seconds(options.timeout_seconds));
  }
};

}  // namespace vg::http
