#include "http/client_call.hpp"

namespace vg::http {

using detail::Exchanged;
using detail::Failure;

namespace {

std::atomic<uint64_t> next_client_id{1};

// The URL read once per thread: a service calls the same few URLs all the
// time. A call holds its own reference, so an entry replaced while it waits
// stays alive for it.
using ParsedTarget = std::expected<detail::ClientTarget, std::string>;
std::shared_ptr<const ParsedTarget> ParsedUrl(const std::string& url) {
  struct Entry {
    std::string url;
    std::shared_ptr<const ParsedTarget> target;
  };
  thread_local std::array<Entry, 4> cache;
  thread_local size_t next = 0;
  for (auto& e : cache) {
    if (e.target && e.url == url) return e.target;
  }
  auto& e = cache[next];
  next = (next + 1) % cache.size();
  e.url = url;
  e.target = std::make_shared<const ParsedTarget>(detail::ParseClientUrl(url));
  return e.target;
}

}  // namespace


Client::Client(ClientOptions options) : options_(std::move(options)), state_(std::make_shared<State>()) {
  state_->id = next_client_id.fetch_add(1);
  state_->options = options_;
}

Client::~Client() = default;

vg::Awaitable<ClientResult<ClientAnswer>> Client::Post(const ClientRequest& request) {
  std::shared_ptr<State> state = state_;
  const auto start = Clock::now();
  const std::shared_ptr<const ParsedTarget> target = ParsedUrl(request.url);
  if (!*target) co_return std::unexpected(Failure(ClientFailure::Connect, target->error()));
  const detail::Call c{request, **target, start,
                       request.timeout.count() > 0 ? start + request.timeout : Clock::time_point::max()};

  auto ex = co_await asio::this_coro::executor;
  auto& service = asio::use_service<detail::PoolService>(asio::query(ex, asio::execution::context));
  detail::Pool& pool = service.For(state->id, (*target)->pool_key, state->options.max_connections_per_host);

  for (bool fresh = false;; fresh = true) {
    std::optional<detail::Lease> lease = pool.TryAcquire(fresh);
    if (!lease) {
      std::optional<detail::Lease> waited = co_await pool.WaitTurn(c.deadline, fresh);
      if (waited) lease.emplace(std::move(*waited));
    }
    if (!lease) co_return std::unexpected(c.TimedOut(0, std::nullopt));
    if (!lease->conn) {
      auto made = co_await detail::Connect(*state, c, service.Deadlines());
      if (!made) co_return std::unexpected(made.error());
      lease->conn = std::move(*made);
    }
    Connection& conn = *lease->conn;
    Exchanged x = co_await detail::Exchange(conn, c);
    // Sent again only when nothing of it left and the connection was an old
    // one. Over TLS a failed write counts as nothing written (Asio reports no
    // bytes on error), which holds: Asio's write hands OpenSSL one record at
    // a time, and a record that did not leave whole is nothing the peer can
    // read.
    if (!x.result && x.resend && conn.reused && !fresh) continue;
    if (x.keep) lease->Keep();
    co_return std::move(x.result);
  }
}

}  // namespace vg::http