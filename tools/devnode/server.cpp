/*
 * Accepts TCP connections and answers each HTTP POST body with the text the handler returns. Serve
 * binds the address and starts a Listener, which makes a Session of each accepted socket; a
 * Session then reads one request and writes one answer in turn until it closes. Pending operations
 * hold shared pointers to their object, which lives as long as one is outstanding. Options and
 * handler are held by reference, which works because Serve stays in ioc.run() while they are in
 * use. The handler runs on that same thread, so a slow call delays the other connections.
 */
#include "devnode/server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>

namespace vg::devnode {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Raised and lowered by Session's constructor and destructor, so a session counts until its last
// pending operation lets go of it.
std::atomic<std::size_t> g_open{0};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket s, const ServerOptions& opt, const BodyHandler& h)
      : stream_(std::move(s)), opt_(opt), handler_(h) {
    ++g_open;
  }
  ~Session() { --g_open; }

  void Start() { Read(); }

 private:
  void Read() {
    // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(opt_.max_body);
    parser_->header_limit(16 * 1024);
    // Set once for the whole read, so it limits both the wait for a request and the time taken to
    // send it.
    stream_.expires_after(std::chrono::seconds(opt_.idle_seconds));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) return Close();
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // Closes whatever the client asked for: the rest of the request is unread and would be taken
      // for the next one.
      return Respond(http::status::payload_too_large, "request too large\n", "text/plain", false);
    }
    if (ec) return;  // time-out, reset, malformed request: drop the connection
    const auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    if (req.method() != http::verb::post) {
      return Respond(http::status::method_not_allowed, "only POST is served\n", "text/plain", keep_alive_);
    }
    std::string answer;
    try {
      answer = handler_(req.body());
    } catch (const std::exception& e) {
      // The handler answers every failure itself; this is the last guard.
      return Respond(http::status::internal_server_error, std::string("internal error: ") + e.what() + "\n",
                     "text/plain", false);
    }
    Respond(http::status::ok, std::move(answer), "application/json", keep_alive_);
  }

  void Respond(http::status st, std::string body, const char* type, bool keep) {
    auto res = std::make_shared<http::response<http::string_body>>(st, 11);
    res->set(http::field::content_type, type);
    res->keep_alive(keep);
    res->body() = std::move(body);
    // Sets Content-Length from the body, so it must follow the body.
    res->prepare_payload();
    stream_.expires_after(std::chrono::seconds(opt_.idle_seconds));
    // res is captured to keep the response alive until the write ends. The next read starts only
    // then, so answers keep the order of the requests.
    http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!keep) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ec;
    // Ends only the sending side. The socket itself closes when the session is destroyed.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  const ServerOptions& opt_;
  const BodyHandler& handler_;
  bool keep_alive_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, tcp::acceptor acc, const ServerOptions& opt, const BodyHandler& h)
      : ioc_(ioc), acceptor_(std::move(acc)), opt_(opt), handler_(h) {}

  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
      if (ec) {
        // Out of descriptors or memory: the pending connection stays queued;
        // try again a little later, not in a busy loop.
        self->retry_.expires_after(std::chrono::milliseconds(50));
        self->retry_.async_wait([self](beast::error_code) { self->Accept(); });
        return;
      }
      if (g_open.load() >= self->opt_.max_connections) {
        beast::error_code ignore;
        s.close(ignore);
      } else {
        std::make_shared<Session>(std::move(s), self->opt_, self->handler_)->Start();
      }
      self->Accept();
    });
  }

 private:
  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  // Built from ioc_, which must therefore stay declared above it.
  asio::steady_timer retry_{ioc_};
  const ServerOptions& opt_;
  const BodyHandler& handler_;
};

}  // namespace

std::string Serve(const ServerOptions& opt, BodyHandler handler) {
  asio::io_context ioc{1};
  beast::error_code ec;
  auto addr = asio::ip::make_address(opt.host, ec);
  if (ec) return "bad listen address " + opt.host + ": " + ec.message();
  tcp::endpoint ep{addr, opt.port};
  tcp::acceptor acc(ioc);
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + opt.host + ":" + std::to_string(opt.port) + ": " + ec.message();
  // Read back from the socket, so that with port 0 the line printed shows the port the system
  // chose. It has to happen before acc is moved away.
  const auto port = acc.local_endpoint(ec).port();
  std::make_shared<Listener>(ioc, std::move(acc), opt, handler)->Accept();
  std::cout << "devnode listening on http://" << opt.host << ":" << port << std::endl;
  ioc.run();
  return {};
}

}  // namespace vg::devnode
