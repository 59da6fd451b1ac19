#include "http/listener.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <unistd.h>

#include <exception>
#include <vector>

#include "app/log.hpp"
#include "http/session.hpp"
#include "metrics/service.hpp"

namespace vg::http {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// While the connection cap is reached, the listener looks again this often;
// sooner while it makes room for a connection that waits.
constexpr auto kCapPoll = std::chrono::milliseconds(10);
constexpr auto kEvictPoll = std::chrono::milliseconds(1);
// After an accept failure (out of descriptors), the listener waits this long.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// Connections taken from the backlog at most in one go, after the one that
// woke the listener.
constexpr size_t kAcceptBurst = 256;

ClientKey KeyOf(const net::ip::address& a) {
  return a.is_v4() ? net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()).to_bytes() : a.to_v6().to_bytes();
}

}  // namespace

Result<std::shared_ptr<Listener>> Listener::Open(IoThreads& threads, Shared& shared, std::string& bound) {
  const auto& o = shared.options;
  net::io_context& ioc = threads[0];
  std::string shown = (o.address.empty() ? std::string() : o.address) + ":" + std::to_string(o.port);
  beast::error_code ec;
  std::vector<tcp::endpoint> candidates;
  if (o.address.empty()) {
    candidates.emplace_back(net::ip::address_v6::any(), o.port);
    candidates.emplace_back(net::ip::address_v4::any(), o.port);
  } else {
    std::string host = o.address;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(host, std::to_string(o.port), tcp::resolver::passive, ec);
    if (ec) return Fail("listen tcp " + shown + ": " + ec.message());
    for (const auto& r : results) candidates.push_back(r.endpoint());
  }
  std::string last_error = "no address";
  for (const auto& ep : candidates) {
    tcp::acceptor acceptor(ioc);
    if (acceptor.open(ep.protocol(), ec)) {
      last_error = ec.message();
      continue;
    }
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (ep.address().is_v6() && o.address.empty()) acceptor.set_option(net::ip::v6_only(false), ec);
    if (acceptor.bind(ep, ec) || acceptor.listen(net::socket_base::max_listen_connections, ec)) {
      last_error = ec.message();
      // An address in use will not be free on the other family either.
      if (ec == net::error::address_in_use) break;
      continue;
    }
    auto local = acceptor.local_endpoint(ec);
    bound = (o.address.empty() ? std::string() : local.address().to_string()) + ":" + std::to_string(local.port());
    return std::make_shared<Listener>(std::move(acceptor), threads, shared);
  }
  return Fail("listen tcp " + shown + ": " + last_error);
}

Listener::Listener(tcp::acceptor&& acceptor, IoThreads& threads, Shared& shared)
    : acceptor_(std::move(acceptor)), threads_(threads), shared_(shared) {
  beast::error_code ec;
  protocol_ = acceptor_.local_endpoint(ec).protocol();
}

vg::Awaitable<void> Listener::Run() {
  auto self = shared_from_this();
  net::steady_timer wait(acceptor_.get_executor());
  auto last_logged = Clock::now() - std::chrono::hours(1);  // the first failure is logged
  size_t unlogged = 0;
  beast::error_code ec;
  acceptor_.non_blocking(true, ec);
  while (acceptor_.is_open()) {
    if (AtCap()) {
      if (!waiting_) {
        waiting_.emplace(acceptor_.get_executor());
        acceptor_.accept(*waiting_, waiting_peer_, ec);
        if (ec) waiting_.reset();  // none waits (or out of descriptors: the accept below says so)
        ec = {};
      }
      bool evicting = waiting_ && MakeRoom();
      wait.expires_after(evicting ? kEvictPoll : kCapPoll);
      co_await wait.async_wait(net::redirect_error(vg::kUseAwaitable, ec));
      continue;
    }
    if (waiting_) {
      HandOver(std::move(*waiting_), waiting_peer_);
      waiting_.reset();
      continue;
    }
    tcp::socket socket(acceptor_.get_executor());
    tcp::endpoint peer;
    co_await acceptor_.async_accept(socket, peer, net::redirect_error(vg::kUseAwaitable, ec));
    // The connections already waiting in the backlog are taken now, not
    // one per turn of the I/O loop: under load a turn serves hundreds of
    // connections, and a client that waits in the backlog meanwhile has
    // already sent its request.
    for (size_t taken = 0; !ec; ++taken) {
      HandOver(std::move(socket), peer);
      if (taken == kAcceptBurst || AtCap()) break;
      socket = tcp::socket(acceptor_.get_executor());
      acceptor_.accept(socket, peer, ec);
      if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
      if (!ec && !socket.is_open()) break;
    }
    if (!ec) continue;
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
    // Out of descriptors and the like: back off, and say so at most once a second.
    if (Clock::now() - last_logged >= std::chrono::seconds(1)) {
      std::string err = ec.message();
      if (unlogged > 0) err += " (" + std::to_string(unlogged) + " more since the last line)";
      log::Root().Error("accept failed", {{"err", err}});
      last_logged = Clock::now();
      unlogged = 0;
    } else {
      ++unlogged;
    }
    wait.expires_after(kAcceptBackoff);
    co_await wait.async_wait(net::redirect_error(vg::kUseAwaitable, ec));
  }
}

void Listener::Close() {
  beast::error_code ec;
  acceptor_.close(ec);
  waiting_.reset();
}


// Asks the I/O thread whose first idle connection has waited longest to
// close it, once it has waited kIdleBeforeEviction; false while none has.
// While the last one asked for has not ended yet, none more is.
bool Listener::MakeRoom() {
  const auto now = Clock::now();
  const size_t open = shared_.open.load(std::memory_order_relaxed);
  if (now < evicted_at_ + kCapPoll && open >= open_at_eviction_) return true;
  Clock::rep oldest = IdleList::kNone;
  size_t thread = 0;
  for (size_t i = 0; i < threads_.size(); ++i) {
    Clock::rep since = shared_.idle[i].oldest.load(std::memory_order_relaxed);
    if (since < oldest) {
      oldest = since;
      thread = i;
    }
  }
  if (oldest == IdleList::kNone) return false;
  if (now - Clock::time_point(Clock::duration(oldest)) < kIdleBeforeEviction) return false;
  net::post(threads_[thread], [&shared = shared_, thread] { Connection::CloseLongestIdle(shared, thread); });
  evicted_at_ = now;
  open_at_eviction_ = open;
  return true;
}


// The connection is handed to the I/O threads in turn; its socket is made
// again on its own thread, so that everything of a session lives in one
// io_context. A client at its own cap has the new connection closed.
void Listener::HandOver(tcp::socket socket, const tcp::endpoint& peer) {
  beast::error_code ec;
  const ClientKey client = KeyOf(peer.address());
  if (!shared_.clients.Enter(client)) {
    socket.close(ec);
    return;
  }
  socket.set_option(tcp::no_delay(true), ec);
  shared_.open.fetch_add(1, std::memory_order_relaxed);
  metrics::ConnectionAccepted();
  const size_t thread = next_;
  next_ = (next_ + 1) % threads_.size();
  auto fd = socket.release(ec);
  if (ec) {
    shared_.clients.Leave(client);
    shared_.open.fetch_sub(1, std::memory_order_relaxed);
    metrics::ConnectionClosed();
    return;
  }
  net::io_context& ioc = threads_[thread];
  // A TLS connection is made with the context in force at its accept, and keeps it.
  auto tls = shared_.tls ? shared_.tls->Current() : nullptr;
  net::post(ioc, [&ioc, &shared = shared_, thread, protocol = protocol_, fd, client, tls = std::move(tls)] {
    beast::error_code assign_ec;
    std::optional<TcpSocket> own;
    std::optional<TlsStream> secured;
    bool held = false;  // a socket has the descriptor, and closes it
    try {
      own.emplace(ioc.get_executor());
      own->assign(protocol, fd, assign_ec);
      held = !assign_ec;
      if (tls && held) secured.emplace(std::move(*own), *tls);
    } catch (const std::exception& e) {  // out of memory: the connection ends, its descriptor with it
      log::Root().Error("http server", {{"err", e.what()}});
      assign_ec = net::error::no_memory;
    }
    if (assign_ec) {
      if (!held) ::close(fd);
      shared.clients.Leave(client);
      shared.open.fetch_sub(1, std::memory_order_relaxed);
      metrics::ConnectionClosed();
      return;
    }
    if (secured) {
      auto session = std::make_shared<Session<TlsStream>>(std::move(*secured), shared, thread, client);
      net::co_spawn(ioc, session->Run(), net::detached);
      return;
    }
    auto session = std::make_shared<Session<TcpSocket>>(std::move(*own), shared, thread, client);
    net::co_spawn(ioc, session->Run(), net::detached);
  });
}

}  // namespace vg::http
