#pragma once
// The HTTP client's connections and their per-thread pools (private to the
// client's sources: it carries Beast and Asio SSL).
//
// A pool is one destination (scheme, host, port) of one Client in one
// io_context. It counts every connection it allowed (idle, in use or being
// made) against its bound; a caller over the bound waits in a FIFO queue and
// is handed the next connection given back, or the slot of one that closed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/async.hpp"

namespace vg::http::detail {

using Clock = std::chrono::steady_clock;
using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp, vg::Executor>;

class CallDeadlines;

struct Connection {
  explicit Connection(CallDeadlines& deadlines) : deadlines_(deadlines) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  std::optional<TcpStream> plain;
  std::optional<boost::asio::ssl::stream<TcpStream>> tls;
  boost::beast::flat_buffer buffer;
  std::string head;     // the request head of its call, its room kept from call to call
  bool reused = false;  // it served a call before this one

  TcpStream& tcp() { return tls ? tls->next_layer() : *plain; }

  // The deadline of the call the connection serves (Clock::time_point::max():
  // none, as while it is idle). When it passes, the socket closes, which ends
  // every wait of the call, and the call is late by its own clock.
  void SetDeadline(Clock::time_point deadline);

 private:
  friend class CallDeadlines;
  CallDeadlines& deadlines_;
  Clock::time_point deadline_ = Clock::time_point::max();
  size_t slot_ = SIZE_MAX;  // its place among the watched ones
};

// The deadlines of the calls in progress on one io_context's connections,
// checked by one timer that is armed lazily: a call that sets a later
// deadline than the one the timer waits for only stores it, and the timer,
// when it fires, closes the connections whose deadline passed and waits
// again for the earliest of the rest. (A timer set and cancelled around
// every read and write, as a stream's own expiry does, costs more turns of
// the event loop than the read or write.) With no call in progress the
// timer is cancelled, so an idle connection holds no wait.
class CallDeadlines {
 public:
  explicit CallDeadlines(const vg::Executor& ex) : timer_(ex) {}
  CallDeadlines(const CallDeadlines&) = delete;
  CallDeadlines& operator=(const CallDeadlines&) = delete;

  void Set(Connection& c, Clock::time_point deadline);

 private:
  void Wait(Clock::time_point until);
  void OnTimer();
  void Unwatch(Connection& c);

  vg::SteadyTimer timer_;
  std::vector<Connection*> watched_;
  uint64_t wait_ = 0;  // the timer's wait that counts; an older one ends unheard
  bool waiting_ = false;
};

// False when an idle connection cannot serve another call: the peer closed it,
// reset it, or sent bytes nobody asked for (a peek at the socket).
bool LooksIdleAndOpen(Connection& c);

// What the pool checks before it hands an idle connection out: all of the
// above over TLS; over plain TCP only what needs no system call, as the
// call's first read tells the rest before the request is written.
bool MayServeAnotherCall(Connection& c);

class Pool;

// A right to one connection of a pool: `conn` is null when the holder must
// make a new one. Dropping the lease closes the connection and frees its
// place; Keep() gives it back for the next call.
class Lease {
 public:
  Lease() = default;
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn(std::move(conn)) {}
  Lease(Lease&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)), conn(std::move(o.conn)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  void Keep();

 private:
  Pool* pool_ = nullptr;

 public:
  std::unique_ptr<Connection> conn;
};

class Pool {
 public:
  explicit Pool(size_t max_connections) : max_(max_connections ? max_connections : 1) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A lease when one is to be had without waiting; nullopt when the caller
  // must wait its turn (WaitTurn). `fresh`: never an idle connection (the
  // call is sent again after a reused one failed).
  std::optional<Lease> TryAcquire(bool fresh);
  // After TryAcquire found none: a lease once a place is free, or nullopt
  // when `deadline` passed first.
  vg::Awaitable<std::optional<Lease>> WaitTurn(Clock::time_point deadline, bool fresh);

  // The io_context is going away: idle connections close, none is kept.
  void Close();

 private:
  friend class Lease;
  struct Waiter;
  // Gives a connection back (null: one closed) to the first waiter, else to
  // the idle list (or counts it gone).
  void Put(std::unique_ptr<Connection> conn);

  size_t max_;
  size_t open_ = 0;
  bool closed_ = false;
  std::vector<std::unique_ptr<Connection>> idle_;  // the last given back is used first
  std::deque<Waiter*> waiters_;
};

// The pools of one io_context, per Client and destination.
class PoolService : public boost::asio::execution_context::service {
 public:
  using key_type = PoolService;
  static inline boost::asio::execution_context::id id;

  explicit PoolService(boost::asio::execution_context& ctx);
  Pool& For(uint64_t client, const std::string& destination, size_t max_connections);
  CallDeadlines& Deadlines() { return deadlines_; }

 private:
  void shutdown() override;
  // Looked up by a view of the destination: a call copies no key.
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      if (a.first != b.first) return a.first < b.first;
      return std::string_view(a.second) < std::string_view(b.second);
    }
  };
  CallDeadlines deadlines_;
  std::map<std::pair<uint64_t, std::string>, std::unique_ptr<Pool>, KeyLess> pools_;
};

}  // namespace vg::http::detail
