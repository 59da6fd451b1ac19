/*
 * Opens one connection for a call: name lookup unless the host is an IP address, TCP connect, then
 * the TLS handshake for https. All the steps run against one absolute deadline, so time spent in
 * one is lost to the next. Each failure returns at once with its own kind and wording, and the
 * unfinished connection is destroyed with the coroutine's frame; the caller gets it only when
 * every step has succeeded.
 */
#include "http/client_call.hpp"

namespace vg::http::detail {
namespace {

// The verification result is looked at first because it tells what was wrong with the certificate,
// while `ec` serves for handshakes that failed for another reason.
std::string TlsFailure(SSL* ssl, const Call& call, const error_code& ec) {
  long verified = SSL_get_verify_result(ssl);
  if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return wording::TlsHostMismatch(call.target.host);
  }
  if (verified != X509_V_OK) return wording::TlsCertificateProblem(X509_verify_cert_error_string(verified));
  return wording::TlsConnectFailed(ec.message(), call.target.host, call.target.port);
}

}  // namespace

vg::Awaitable<ClientResult<std::unique_ptr<Connection>>> Connect(Client::State& state, const Call& call,
                                                                 CallDeadlines& deadlines) {
  const auto& t = call.target;
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_unique<Connection>(deadlines);
  asio::ssl::context* tls = nullptr;
  if (t.tls) {
    tls = state.Tls();
    if (!tls) co_return std::unexpected(Failure(ClientFailure::Connect, state.tls_error));
    conn->tls.emplace(ex, *tls);
  } else {
    conn->plain.emplace(ex);
  }
  auto connect_deadline = call.deadline;
  if (call.request.connect_timeout.count() > 0) {
    // The earlier limit wins: with a connect_timeout of 10 s and 3 s left for the call, connecting
    // gets 3 s. A zero connect_timeout leaves the call's deadline alone.
    connect_deadline = std::min(connect_deadline, Clock::now() + call.request.connect_timeout);
  }
  auto timed_out = [&] {
    // Tells which limit ran out. When both fall at the same moment, it is the call's time-out once
    // that moment has passed.
    if (connect_deadline < call.deadline || (connect_deadline == call.deadline && !call.Late())) {
      return Failure(ClientFailure::ConnectTimeout, wording::ConnectTimedOut(t.host, t.port, MillisSince(call.start)));
    }
    return Failure(ClientFailure::Timeout, wording::ConnectionTimedOut(MillisSince(call.start)));
  };
  detail::TcpStream& stream = conn->tcp();
  if (connect_deadline == Clock::time_point::max()) {
    stream.expires_never();
  } else {
    stream.expires_at(connect_deadline);
  }

  error_code ec;
  if (t.host_is_ip) {
    tcp::endpoint endpoint(asio::ip::make_address(t.host, ec), t.port);
    std::tie(ec) = co_await stream.async_connect(endpoint, asio::as_tuple(vg::kUseAwaitable));
  } else {
    // The lookup runs on Asio's resolver thread and cannot be interrupted:
    // a lookup past the time-out is left to finish on its own.
    struct Lookup {
      explicit Lookup(const asio::any_io_executor& ex) : resolver(ex), signal(ex) {}
      tcp::resolver resolver;
      asio::steady_timer signal;
      bool done = false;
      error_code ec;
      tcp::resolver::results_type results;
    };
    // Shared with the handler, which may run after this coroutine has returned and still needs
    // somewhere to write.
    auto lookup = std::make_shared<Lookup>(ex);
    // The timer doubles as a wake-up: it ends at the deadline, or earlier when the handler cancels
    // it. Nothing suspends between here and the wait, so on a single I/O thread the cancel cannot
    // come too early and be lost.
    lookup->signal.expires_at(connect_deadline);
    lookup->resolver.async_resolve(t.host, std::to_string(t.port),
                                   [lookup](error_code ec, tcp::resolver::results_type results) {
                                     lookup->done = true;
                                     lookup->ec = ec;
                                     lookup->results = std::move(results);
                                     lookup->signal.cancel();
                                   });
    co_await lookup->signal.async_wait(asio::as_tuple(vg::kUseAwaitable));
    // `done` tells the two wake-ups apart, so the wait's own error is not needed.
    if (!lookup->done) {
      lookup->resolver.cancel();
      if (call.Late()) co_return std::unexpected(timed_out());
      co_return std::unexpected(
          Failure(ClientFailure::ConnectTimeout, wording::ResolveTimedOut(MillisSince(call.start))));
    }
    if (lookup->ec || lookup->results.empty()) {
      co_return std::unexpected(Failure(ClientFailure::Connect, wording::CouldNotResolve(t.host)));
    }
    // The lookup may finish just as time runs out; no connect is started then.
    if (Clock::now() >= connect_deadline) co_return std::unexpected(timed_out());
    std::tie(ec, std::ignore) = co_await stream.async_connect(lookup->results, asio::as_tuple(vg::kUseAwaitable));
  }
  if (ec == beast::error::timeout) co_return std::unexpected(timed_out());
  if (ec) {
    co_return std::unexpected(
        Failure(ClientFailure::Connect, wording::CouldNotConnect(t.host, t.port, MillisSince(call.start))));
  }
  stream.socket().set_option(tcp::no_delay(true), ec);

  if (conn->tls) {
    SSL* ssl = conn->tls->native_handle();
    // The expected name or address has to be set before the handshake, since the certificate is
    // checked during it. Server name indication carries host names only, so an IP address is just
    // matched against the certificate.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (t.host_is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, t.host.c_str());
      X509_VERIFY_PARAM_set1_host(param, t.host.c_str(), t.host.size());
    }
    std::tie(ec) = co_await conn->tls->async_handshake(asio::ssl::stream_base::client,
                                                       asio::as_tuple(vg::kUseAwaitable));
    if (ec == beast::error::timeout) {
      if (call.Late()) co_return std::unexpected(timed_out());
      co_return std::unexpected(Failure(ClientFailure::ConnectTimeout, std::string(wording::kTlsTimeout)));
    }
    if (ec) co_return std::unexpected(Failure(ClientFailure::Connect, TlsFailure(ssl, call, ec)));
  }
  co_return conn;
}

}  // namespace vg::http::detail
