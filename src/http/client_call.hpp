#pragma once
// What the client's parts share for one call: the client's state, the call
// with its deadline, and the two steps of a call (client_connect.cpp and
// client_exchange.cpp). Inside the client's own files.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "http/answer_parser.hpp"
#include "http/client_errors.hpp"
#include "http/client_first_read.hpp"
#include "http/client_pool.hpp"
#include "http/client_url.hpp"

#include "http/client.hpp"

namespace vg::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using detail::Clock;
using detail::Connection;

struct Client::State {
  uint64_t id = 0;
  ClientOptions options;
  std::once_flag tls_once;
  std::unique_ptr<asio::ssl::context> tls;
  std::string tls_error;  // why there is no TLS context

  // The TLS context of every https call, made on first use.
  asio::ssl::context* Tls() {
    std::call_once(tls_once, [this] {
      auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      error_code ec;
      ctx->set_verify_mode(asio::ssl::verify_peer, ec);
      // An idle pooled connection gives its TLS buffers back.
      SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
      if (options.ca_file.empty()) {
        ctx->set_default_verify_paths(ec);
      } else {
        ctx->load_verify_file(options.ca_file, ec);
      }
      if (ec) {
        tls_error = options.ca_file.empty() ? std::string(detail::wording::kNoVerifyLocations)
                                            : detail::wording::BadCaFile(options.ca_file);
        return;
      }
      tls = std::move(ctx);
    });
    return tls.get();
  }
};

namespace detail {

inline ClientError Failure(ClientFailure kind, std::string message) { return ClientError{kind, std::move(message)}; }

inline long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Call {
  const ClientRequest& request;
  const detail::ClientTarget& target;
  Clock::time_point start;
  Clock::time_point deadline;  // Clock::time_point::max(): none

  bool Late() const { return Clock::now() >= deadline; }
  // The call's deadline watches the connection from here on, in place of
  // the stream's own expiry (which only the connect used).
  void Arm(Connection& conn) const {
    conn.tcp().expires_never();
    conn.SetDeadline(deadline);
  }
  ClientError TimedOut(size_t received, std::optional<uint64_t> expected) const {
    return Failure(ClientFailure::Timeout, wording::OperationTimedOut(MillisSince(start), received, expected));
  }
};

// Makes a new connection (TCP, then TLS for https) within connect_timeout
// and the call's deadline.
vg::Awaitable<ClientResult<std::unique_ptr<Connection>>> Connect(Client::State& state, const Call& call,
                                                                 CallDeadlines& deadlines);

struct Exchanged {
  ClientResult<ClientAnswer> result;
  bool resend = false;  // the connection failed before one byte of the request left
  bool keep = false;    // the connection may serve another call
};

// One call on one connection: the request written, its answer read.
vg::Awaitable<Exchanged> Exchange(Connection& conn, const Call& call);

}  // namespace detail
}  // namespace vg::http
