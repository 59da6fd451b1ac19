/*
 * Ties the listener, the I/O threads and the state they share into one server. Listen prepares the
 * threads, TLS and the socket, then queues the accept coroutine, which moves once Run drives the
 * contexts. Shutdown drains connections while the threads still run, and Stop, which the
 * destructor calls too, ends the threads.
 */
#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "http/io_threads.hpp"
#include "http/listener.hpp"
#include "http/server_state.hpp"
#include "http/session.hpp"
#include "http/tls_context.hpp"

namespace vg::http {

namespace net = boost::asio;

struct Server::Impl {
  Impl(const Dispatcher& d, ServerOptions o)
      : shared{d, std::move(o)}, threads(static_cast<size_t>(std::max(1, shared.options.io_threads))) {
    // Sessions and idle lists have one slot per I/O thread, indexed by the thread's number.
    shared.sessions.resize(threads.size());
    shared.idle = std::make_unique<IdleList[]>(threads.size());
    shared.clients.Configure(shared.options.max_connections_per_client, shared.options.max_connections);
    if (const uint32_t rate = shared.options.rate_per_client)
      shared.client_rates = std::make_unique<ClientRates>(rate, rate, shared.options.rate_clients);
  }
  // Declared before `threads`, whose initializer reads shared.options.
  Shared shared;
  IoThreads threads;
  std::unique_ptr<TlsContexts> tls;
  std::shared_ptr<Listener> listener;
  std::string bound;
  std::atomic<bool> stopped{false};
};

Server::Server(const Dispatcher& dispatcher, ServerOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, std::move(options))) {}

Server::~Server() { Stop(); }

Result<void> Server::Listen() {
  if (auto made = impl_->threads.MakeReactors(); !made) return made;
  // TLS is opened before the socket is bound, so a pair that fails to load leaves no port
  // listening.
  if (impl_->shared.options.tls.enabled()) {
    auto tls = TlsContexts::Open(impl_->shared.options.tls);
    if (!tls) return std::unexpected(tls.error());
    impl_->tls = std::move(*tls);
    impl_->shared.tls = impl_->tls.get();
  }
  auto listener = Listener::Open(impl_->threads, impl_->shared, impl_->bound);
  if (!listener) return std::unexpected(listener.error());
  impl_->listener = std::move(*listener);
  net::co_spawn(impl_->threads[0], impl_->listener->Run(), net::detached);
  return {};
}

std::string Server::Address() const { return impl_->bound; }

void Server::Run() { impl_->threads.Run(); }

void Server::Shutdown(std::chrono::milliseconds grace) {
  auto& shared = impl_->shared;
  // Only the first call drains; a later one returns at once, without waiting.
  if (shared.draining.exchange(true)) return;
  if (impl_->listener) {
    // Closed on thread 0, where the acceptor and its coroutine live; the captured pointer keeps
    // the listener alive until then.
    net::post(impl_->threads[0], [l = impl_->listener] { l->Close(); });
  }
  for (size_t i = 0; i < impl_->threads.size(); ++i) {
    net::post(impl_->threads[i], [&shared, i] {
      // Walks a copy, so the loop holds even if closing a connection changes the set.
      for (Connection* s : std::vector<Connection*>(shared.sessions[i].begin(), shared.sessions[i].end()))
        s->CloseIfIdle();
    });
  }
  // The count is polled every 10 ms, and connections may still be open when the deadline passes.
  auto deadline = Clock::now() + grace;
  while (shared.open.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Server::ReloadTls(bool forced) {
  if (!impl_->tls) return;
  if (forced) {
    impl_->tls->Reload();
  } else {
    impl_->tls->ReloadIfChanged();
  }
}

void Server::Stop() {
  if (impl_->stopped.exchange(true)) return;
  impl_->threads.Stop();
}

size_t Server::Threads() const { return impl_->threads.size(); }

size_t Server::Connections() const { return impl_->shared.open.load(); }

// The index wraps: with 2 threads, i = 5 gives thread 1.
vg::Executor Server::Executor(size_t i) const { return impl_->threads[i % impl_->threads.size()].get_executor(); }

void Server::OnServed(std::function<void(const Served&)> fn) { impl_->shared.on_served = std::move(fn); }

}  // namespace vg::http
