/*
 * Lends connections to calls, takes them back, and closes those whose call ran past its deadline.
 * A caller asks TryAcquire first and awaits WaitTurn only when that yields nothing; the lease
 * returns through Keep or its destructor, and both end in Put. The open_ count follows the place
 * rather than the connection, so a place passed to a waiter leaves it unchanged. Nothing here
 * locks, so a pool and its deadlines must stay on the one thread of their io_context.
 */
#include "http/client_pool.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/ssl.h>

namespace vg::http::detail {

namespace asio = boost::asio;

// Largest read buffer an idle pooled connection keeps.
constexpr size_t kIdleBufferKeep = 16 << 10;

bool LooksIdleAndOpen(Connection& c) {
  if (c.buffer.size() != 0) return false;
  // Bytes that TLS has already decrypted have left the socket, so the peek below would miss them.
  if (c.tls && SSL_pending(c.tls->native_handle()) > 0) return false;
  auto& socket = c.tcp().socket();
  if (!socket.is_open()) return false;
  char byte;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // The peek gives 0 when the peer closed and 1 when unasked bytes wait; only "would block" means
  // open and quiet.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool MayServeAnotherCall(Connection& c) {
  if (c.tls) return LooksIdleAndOpen(c);
  return c.buffer.size() == 0 && c.plain->socket().is_open();
}

// watched_ holds plain pointers, so a connection must leave it before it dies.
Connection::~Connection() { SetDeadline(Clock::time_point::max()); }

void Connection::SetDeadline(Clock::time_point deadline) { deadlines_.Set(*this, deadline); }

void CallDeadlines::Set(Connection& c, Clock::time_point deadline) {
  c.deadline_ = deadline;
  if (deadline == Clock::time_point::max()) {
    if (c.slot_ != SIZE_MAX) Unwatch(c);
    if (watched_.empty() && waiting_) {
      waiting_ = false;
      // A handler already queued can't be cancelled; the new number makes it return without
      // acting.
      ++wait_;
      timer_.cancel();
    }
    return;
  }
  if (c.slot_ == SIZE_MAX) {
    c.slot_ = watched_.size();
    watched_.push_back(&c);
  }
  // With the timer set for second 8, a deadline at 9 is only stored, while one at 5 arms the timer
  // anew.
  if (!waiting_ || timer_.expiry() > deadline) Wait(deadline);
}

// The last entry moves into the freed slot, so nothing shifts. slot_ is cleared at the end because
// c may itself be the last entry.
void CallDeadlines::Unwatch(Connection& c) {
  Connection* last = watched_.back();
  watched_[c.slot_] = last;
  last->slot_ = c.slot_;
  watched_.pop_back();
  c.slot_ = SIZE_MAX;
}

void CallDeadlines::Wait(Clock::time_point until) {
  timer_.expires_at(until);  // a wait still pending ends as an older one
  waiting_ = true;
  timer_.async_wait([this, wait = ++wait_](const boost::system::error_code&) {
    if (wait != wait_) return;
    waiting_ = false;
    OnTimer();
  });
}

void CallDeadlines::OnTimer() {
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (size_t i = 0; i < watched_.size();) {
    Connection& c = *watched_[i];
    if (c.deadline_ > now) {
      next = std::min(next, c.deadline_);
      ++i;
      continue;
    }
    // Closing only ends the waits: their handlers run later, not in here.
    c.deadline_ = Clock::time_point::max();
    // This puts another connection at index i, so i stays where it is.
    Unwatch(c);
    boost::system::error_code ignored;
    c.tcp().socket().close(ignored);
  }
  if (next != Clock::time_point::max()) Wait(next);
}

Lease::~Lease() {
  if (pool_) pool_->Put(nullptr);  // conn (if any) closes as it is destroyed
}

void Lease::Keep() {
  // Emptying pool_ keeps the destructor from giving the place back a second time.
  if (auto* pool = std::exchange(pool_, nullptr)) pool->Put(std::move(conn));
}

struct Pool::Waiter {
  asio::steady_timer timer;
  // Tells a grant from a timeout, as a granted place may come with a null conn.
  bool granted = false;
  std::unique_ptr<Connection> conn;
};

void Pool::Put(std::unique_ptr<Connection> conn) {
  if (conn) {
    conn->reused = true;
    conn->SetDeadline(Clock::time_point::max());
  }
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->granted = true;
    w->conn = std::move(conn);
    w->timer.cancel();
    return;
  }
  if (conn && !closed_) {
    // An idle connection keeps a small read buffer for its next answer, not a
    // large one (the pool bounds how many there are).
    conn->buffer.clear();
    if (conn->buffer.capacity() > kIdleBufferKeep) conn->buffer.shrink_to_fit();
    idle_.push_back(std::move(conn));
    return;
  }
  --open_;
}

std::optional<Lease> Pool::TryAcquire(bool fresh) {
  while (!idle_.empty()) {
    std::unique_ptr<Connection> conn = std::move(idle_.back());
    idle_.pop_back();
    // A fresh connection takes the place of an idle one.
    if (fresh) return Lease(this, nullptr);
    if (MayServeAnotherCall(*conn)) return Lease(this, std::move(conn));
    // With max_ 2 and two dead idle connections, open_ falls from 2 to 0 here and the caller then
    // takes a new place.
    --open_;
  }
  if (open_ < max_) {
    ++open_;
    return Lease(this, nullptr);
  }
  return std::nullopt;
}

vg::Awaitable<std::optional<Lease>> Pool::WaitTurn(Clock::time_point deadline, bool fresh) {
  Waiter w{asio::steady_timer(co_await asio::this_coro::executor, deadline)};
  waiters_.push_back(&w);
  // Leaves the queue however the wait ends (the coroutine may be destroyed
  // with its io_context); a place handed over and not taken is given back.
  struct Leave {
    Pool* pool;
    Waiter* w;
    ~Leave() {
      if (!w) return;
      if (!w->granted) {
        std::erase(pool->waiters_, w);
      } else {
        pool->Put(std::move(w->conn));
      }
    }
  } leave{this, &w};
  co_await w.timer.async_wait(asio::as_tuple(vg::kUseAwaitable));
  // The flag decides, not the timer's result: a grant made after expiry but before this resumes
  // still counts.
  if (!w.granted) co_return std::nullopt;
  leave.w = nullptr;
  std::unique_ptr<Connection> conn = std::move(w.conn);
  // Dropping the connection keeps the place, so the caller connects anew within the bound.
  if (conn && (fresh || !MayServeAnotherCall(*conn))) conn.reset();
  co_return Lease(this, std::move(conn));
}

void Pool::Close() {
  closed_ = true;
  // Connections still on lease stay counted until Put takes them back and, with closed_ set, lets
  // them close.
  open_ -= idle_.size();
  idle_.clear();
}

PoolService::PoolService(asio::execution_context& ctx)
    : service(ctx), deadlines_(static_cast<asio::io_context&>(ctx).get_executor()) {}

// max_connections matters only on the first call for a key; later calls get the existing pool with
// its bound.
Pool& PoolService::For(uint64_t client, const std::string& destination, size_t max_connections) {
  auto it = pools_.find(std::pair<uint64_t, std::string_view>(client, destination));
  if (it == pools_.end())
    it = pools_.emplace(std::pair(client, destination), std::make_unique<Pool>(max_connections)).first;
  return *it->second;
}

void PoolService::shutdown() {
  // The pools stay in the map, since a lease still held points to its pool.
  for (auto& [key, pool] : pools_) pool->Close();
}

}  // namespace vg::http::detail
