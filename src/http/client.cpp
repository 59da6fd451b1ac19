#include "http/client.hpp"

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
#include "http/client_first_read.hpp"
#include "http/client_pool.hpp"
#include "http/client_url.hpp"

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
        tls_error = options.ca_file.empty() ? "error setting certificate verify locations"
                                            : "error setting certificate file: " + options.ca_file;
        return;
      }
      tls = std::move(ctx);
    });
    return tls.get();
  }
};

namespace {

// Largest answer head (status line and headers) that is read.
constexpr uint32_t kMaxAnswerHead = 64 << 10;
// Free room in the read buffer while a body is read.
constexpr size_t kBodyReadRoom = 64 << 10;
// Most bytes that one read of an answer asks for (as Beast's own reads).
constexpr size_t kMaxRead = 65536;

std::atomic<uint64_t> next_client_id{1};

ClientError Failure(ClientFailure kind, std::string message) { return ClientError{kind, std::move(message)}; }

long long MillisSince(Clock::time_point start) {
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
    std::string text = "Operation timed out after " + std::to_string(MillisSince(start)) + " milliseconds with " +
                       std::to_string(received);
    if (expected) text += " out of " + std::to_string(*expected);
    return Failure(ClientFailure::Timeout, text + " bytes received");
  }
};

// ---- connecting ----------------------------------------------------------

std::string TlsFailure(SSL* ssl, const Call& call, const error_code& ec) {
  long verified = SSL_get_verify_result(ssl);
  if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "SSL: no alternative certificate subject name matches target host name '" + call.target.host + "'";
  }
  if (verified != X509_V_OK) return std::string("SSL certificate problem: ") + X509_verify_cert_error_string(verified);
  return "OpenSSL SSL_connect: " + ec.message() + " in connection to " + call.target.host + ":" +
         std::to_string(call.target.port);
}

// Makes a new connection (TCP, then TLS for https) within connect_timeout
// and the call's deadline.
vg::Awaitable<ClientResult<std::unique_ptr<Connection>>> Connect(Client::State& state, const Call& call,
                                                                 detail::CallDeadlines& deadlines) {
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
    connect_deadline = std::min(connect_deadline, Clock::now() + call.request.connect_timeout);
  }
  auto timed_out = [&] {
    if (connect_deadline < call.deadline || (connect_deadline == call.deadline && !call.Late())) {
      return Failure(ClientFailure::ConnectTimeout,
                     "Failed to connect to " + t.host + " port " + std::to_string(t.port) + " after " +
                         std::to_string(MillisSince(call.start)) + " ms: Timeout was reached");
    }
    return Failure(ClientFailure::Timeout,
                   "Connection timed out after " + std::to_string(MillisSince(call.start)) + " milliseconds");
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
    auto lookup = std::make_shared<Lookup>(ex);
    lookup->signal.expires_at(connect_deadline);
    lookup->resolver.async_resolve(t.host, std::to_string(t.port),
                                   [lookup](error_code ec, tcp::resolver::results_type results) {
                                     lookup->done = true;
                                     lookup->ec = ec;
                                     lookup->results = std::move(results);
                                     lookup->signal.cancel();
                                   });
    co_await lookup->signal.async_wait(asio::as_tuple(vg::kUseAwaitable));
    if (!lookup->done) {
      lookup->resolver.cancel();
      if (call.Late()) co_return std::unexpected(timed_out());
      co_return std::unexpected(
          Failure(ClientFailure::ConnectTimeout,
                  "Resolving timed out after " + std::to_string(MillisSince(call.start)) + " milliseconds"));
    }
    if (lookup->ec || lookup->results.empty()) {
      co_return std::unexpected(Failure(ClientFailure::Connect, "Could not resolve host: " + t.host));
    }
    if (Clock::now() >= connect_deadline) co_return std::unexpected(timed_out());
    std::tie(ec, std::ignore) = co_await stream.async_connect(lookup->results, asio::as_tuple(vg::kUseAwaitable));
  }
  if (ec == beast::error::timeout) co_return std::unexpected(timed_out());
  if (ec) {
    co_return std::unexpected(Failure(ClientFailure::Connect,
                                      "Failed to connect to " + t.host + " port " + std::to_string(t.port) + " after " +
                                          std::to_string(MillisSince(call.start)) + " ms: Couldn't connect to server"));
  }
  stream.socket().set_option(tcp::no_delay(true), ec);

  if (conn->tls) {
    SSL* ssl = conn->tls->native_handle();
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
      co_return std::unexpected(Failure(ClientFailure::ConnectTimeout, "SSL connection timeout"));
    }
    if (ec) co_return std::unexpected(Failure(ClientFailure::Connect, TlsFailure(ssl, call, ec)));
  }
  co_return conn;
}

// ---- one request and its answer ------------------------------------------

struct Exchanged {
  ClientResult<ClientAnswer> result;
  bool resend = false;  // the connection failed before one byte of the request left
  bool keep = false;    // the connection may serve another call
};

// The request is written while the answer is read, so a peer that answers
// before taking the whole body is heard, and its answer returned.
struct WriteState {
  explicit WriteState(const asio::any_io_executor& ex) : signal(ex, Clock::time_point::max()) {}
  asio::steady_timer signal;
  bool done = false;
  error_code ec;
  size_t written = 0;
};

// Writes `out` at once, as far as the socket takes it without waiting, and
// moves `out` past what was written. Returns the bytes written; `ec` is set
// on a failure (a full socket is none).
size_t WriteAtOnce(TcpSocket& socket, std::array<asio::const_buffer, 2>& out, error_code& ec) {
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  size_t total = 0;
  while (!ec && asio::buffer_size(out) > 0) {
    size_t n = socket.write_some(out, ec);
    if (n == 0) break;
    total += n;
    for (auto& b : out) {
      size_t k = std::min(n, b.size());
      b += k;
      n -= k;
    }
  }
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  return total;
}

// The request's bytes on their way. Over plain TCP they are first written
// at once: nearly always all of them, and then no write runs beside the read.
// What is left (or all of it, over TLS) is written while the answer is read.
struct Sending {
  std::array<asio::const_buffer, 2> out;
  size_t written = 0;
  error_code ec;
  std::shared_ptr<WriteState> beside;
  // Not written at all: the pooled connection turned out closed or not idle.
  bool held_back = false;

  template <class Stream>
  void Start(Stream& stream) {
    if constexpr (std::is_same_v<Stream, detail::TcpStream>) written = WriteAtOnce(stream.socket(), out, ec);
    if (ec || asio::buffer_size(out) == 0) return;
    beside = std::make_shared<WriteState>(stream.get_executor());
    asio::async_write(stream, out, [w = beside](error_code ec, size_t n) {
      w->done = true;
      w->ec = ec;
      w->written = n;
      w->signal.cancel();
    });
  }
};

// The reads of an answer on a pooled plain-TCP connection. The first one is
// started before the request is written, and the request is written only
// when Asio's attempt at that read found nothing to read: the connection is
// still open and idle (client_first_read.hpp). Otherwise the request is held
// back and the connection closed, so the call can go to another connection.
class ReadBeforeWrite {
 public:
  ReadBeforeWrite(detail::TcpStream& next, Connection& conn, Sending& sending)
      : next_(next), conn_(conn), sending_(sending) {}

  template <class Token>
  auto async_read_some(asio::mutable_buffer buffer, Token&& token) {
    return asio::async_initiate<Token, void(error_code, size_t)>(
        [this](auto handler, asio::mutable_buffer b) { Start(b, std::move(handler)); }, token, buffer);
  }

 private:
  template <class Handler>
  void Start(asio::mutable_buffer buffer, Handler&& handler) {
    if (!first_) {
      next_.async_read_some(buffer, std::forward<Handler>(handler));
      return;
    }
    first_ = false;
    detail::FirstRead seen;
    {
      detail::FirstReadWatch watch(next_.socket().native_handle());
      next_.async_read_some(detail::FirstReadBuffer(buffer), std::forward<Handler>(handler));
      seen = watch.outcome();
    }
    if (seen == detail::FirstRead::NothingYet ||
        (seen == detail::FirstRead::NotTried && detail::LooksIdleAndOpen(conn_))) {
      sending_.Start(next_);
      return;
    }
    // What was read (the end, or bytes nobody asked for) still reaches the
    // parser; every later read fails at once on the closed socket.
    sending_.held_back = true;
    error_code ignored;
    next_.socket().close(ignored);
  }

  detail::TcpStream& next_;
  Connection& conn_;
  Sending& sending_;
  bool first_ = true;
};

// One call on one connection. With `kReadFirst` (a pooled plain-TCP
// connection) the answer's first read is started before the request is
// written (ReadBeforeWrite).
template <class Stream, bool kReadFirst>
vg::Awaitable<Exchanged> Exchange(Stream& stream, Connection& conn, const Call& call) {
  const ClientRequest& req = call.request;
  call.Arm(conn);
  detail::WriteRequestHead(conn.head, call.target, req.content_type, req.body.size());
  Sending sending{{asio::buffer(conn.head), asio::buffer(req.body)}};
  auto&& reads = [&]() -> decltype(auto) {
    if constexpr (kReadFirst) {
      return ReadBeforeWrite(stream, conn, sending);
    } else {
      sending.Start(stream);
      return (stream);
    }
  }();

  std::optional<detail::AnswerParser> parser;
  auto fresh_parser = [&] {
    parser.emplace();
    parser->header_limit(kMaxAnswerHead);
    parser->body_limit(req.max_answer);
  };
  fresh_parser();
  // The answer is parsed out of the connection's buffer, and read into it
  // while the parser needs more: first the head (the parser stops after it),
  // then, for the final answer, its body. These are the steps of Beast's
  // http::async_read_header and http::async_read, with the same errors,
  // taken here without their layers of composed operations, and without
  // another turn of the loop when the body came with the head.
  error_code ec;
  bool reading_body = false;  // a fresh parser is not eager: it stops after the head
  for (;;) {
    if (reading_body ? parser->is_done() : parser->is_header_done()) {
      if (reading_body) break;
      unsigned status = parser->status();
      if (status >= 100 && status < 200 && status != 101) {
        fresh_parser();  // an interim answer: the real one follows
        continue;
      }
      // A read takes no more than the buffer's free room: give a long body
      // room for large reads (the buffer shrinks again once idle).
      size_t room = kBodyReadRoom;
      if (auto length = parser->content_length()) {
        parser->body().reserve(static_cast<size_t>(std::min<uint64_t>(*length, req.max_answer)));
        room = static_cast<size_t>(std::min<uint64_t>(room, *length));
      }
      if (room > conn.buffer.capacity() - conn.buffer.size()) conn.buffer.reserve(conn.buffer.size() + room);
      reading_body = true;
      parser->eager(true);
      continue;
    }
    if (conn.buffer.size() > 0) {
      size_t used = parser->put(conn.buffer.data(), ec);
      conn.buffer.consume(used);
      if (ec != bhttp::error::need_more) {
        if (ec) break;
        continue;
      }
      ec = {};
    }
    const size_t size = beast::read_size(conn.buffer, kMaxRead);
    if (size == 0) {
      ec = bhttp::error::buffer_overflow;
      break;
    }
    asio::mutable_buffer into;
    try {
      into = conn.buffer.prepare(size);
    } catch (const std::length_error&) {
      ec = bhttp::error::buffer_overflow;
      break;
    }
    size_t got = 0;
    std::tie(ec, got) = co_await reads.async_read_some(into, asio::as_tuple(vg::kUseAwaitable));
    conn.buffer.commit(got);
    if (sending.held_back) break;
    if (ec == asio::error::eof) {
      if (!parser->got_some()) {
        ec = bhttp::error::end_of_stream;
        break;
      }
      ec = {};
      parser->put_eof(ec);  // a body that runs to the end is done now; anything else is cut
      if (ec) break;
      continue;
    }
    if (ec) break;
  }
  Exchanged x;
  if (sending.held_back) {
    x.resend = true;
    x.result = std::unexpected(Failure(ClientFailure::Transfer, "Empty reply from server"));
    co_return x;
  }
  // A TLS peer that closes without a close_notify ends a read-until-close body.
  if (ec == asio::ssl::error::stream_truncated) {
    ec = bhttp::error::partial_message;
    if (parser->is_header_done() && parser->need_eof()) {
      error_code eof_ec;
      parser->put_eof(eof_ec);
      if (!eof_ec) ec = {};
    } else if (!parser->got_some()) {
      ec = bhttp::error::end_of_stream;
    }
  }

  // The request must be finished with before the answer is judged: stop a
  // write the peer no longer takes, and wait for it to end.
  if (const auto& w = sending.beside) {
    if (!w->done) conn.tcp().cancel();
    while (!w->done) co_await w->signal.async_wait(asio::as_tuple(vg::kUseAwaitable));
    sending.written += w->written;
    sending.ec = w->ec;
  }
  const size_t written = sending.written;
  const error_code write_ec = sending.ec;

  size_t received = parser->body().size();
  std::optional<uint64_t> expected;
  if (parser->is_header_done() && parser->content_length()) expected = *parser->content_length();
  if (!ec) {
    x.keep = !write_ec && parser->keep_alive() && conn.buffer.size() == 0;
    x.result = ClientAnswer{parser->status(), std::move(parser->body())};
    co_return x;
  }
  // The deadline closed the socket (CallDeadlines), which ended the waits.
  if (call.Late()) {
    x.result = std::unexpected(call.TimedOut(received, expected));
  } else if (ec == bhttp::error::body_limit) {
    x.result = std::unexpected(
        Failure(ClientFailure::TooLarge, "answer larger than " + std::to_string(req.max_answer) + " bytes"));
  } else if (write_ec && write_ec != asio::error::operation_aborted) {
    x.resend = written == 0;
    x.result = std::unexpected(Failure(ClientFailure::Transfer, "Send failure: " + write_ec.message()));
  } else if (ec == bhttp::error::end_of_stream) {
    x.resend = written == 0;
    x.result = std::unexpected(Failure(ClientFailure::Transfer, "Empty reply from server"));
  } else if (ec == bhttp::error::partial_message) {
    std::string text = "transfer closed with outstanding read data remaining";
    if (expected) text = "transfer closed with " + std::to_string(*expected - received) + " bytes remaining to read";
    x.result = std::unexpected(Failure(ClientFailure::Transfer, std::move(text)));
  } else if (ec == bhttp::error::bad_content_length) {
    x.result = std::unexpected(Failure(ClientFailure::Transfer, "Invalid Content-Length: value"));
  } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    x.result = std::unexpected(Failure(ClientFailure::Transfer, "Weird server reply (" + ec.message() + ")"));
  } else {
    x.result = std::unexpected(Failure(ClientFailure::Transfer, "Recv failure: " + ec.message()));
  }
  co_return x;
}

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
  const Call c{request, **target, start,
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
      auto made = co_await Connect(*state, c, service.Deadlines());
      if (!made) co_return std::unexpected(made.error());
      lease->conn = std::move(*made);
    }
    Connection& conn = *lease->conn;
    Exchanged x;
    if (conn.tls) {
      x = co_await Exchange<asio::ssl::stream<detail::TcpStream>, false>(*conn.tls, conn, c);
    } else if (conn.reused) {
      x = co_await Exchange<detail::TcpStream, true>(*conn.plain, conn, c);
    } else {
      x = co_await Exchange<detail::TcpStream, false>(*conn.plain, conn, c);
    }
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
