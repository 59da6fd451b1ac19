#include "http/server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "app/strings.hpp"

namespace vg::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Without ServerTimeOut a connection may still not sit in one read or write for ever.
constexpr auto kIdleLimit = std::chrono::seconds(300);
// After an error answer, unread input is drained for a moment so that the
// client sees the answer instead of a reset.
constexpr size_t kDrainBytes = 1 << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);

// The Date header, formatted once per second per thread.
const std::string& DateText() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

// The threads that run the I/O context. Actions run inline on them, so a
// request that needs nothing slow is answered without a hand-over between
// threads. Actions may block for long (node, SSH, etcd), so before one starts
// the group makes sure that another thread is left to serve I/O, growing up to
// a cap; threads above the base count end after a while without work.
class ThreadGroup {
 public:
  ThreadGroup(net::io_context& ioc, size_t base, size_t max, std::chrono::milliseconds idle)
      : ioc_(ioc), guard_(ioc.get_executor()), base_(std::max<size_t>(base, 1)),
        max_(std::max(max, base_ + kSpare)), idle_(idle) {}

  // False when so many actions are running that no thread may be taken for
  // another one; the caller answers 503.
  bool EnterAction() {
    std::lock_guard g(mu_);
    if (busy_ + kSpare >= max_) return false;
    ++busy_;
    while (threads_ - busy_ < kSpare && threads_ < max_) {
      if (!SpawnLocked()) break;
    }
    return true;
  }
  void LeaveAction() {
    std::lock_guard g(mu_);
    --busy_;
  }

  // Runs the base threads (this one included) until Stop().
  void Run() {
    std::vector<std::thread> base;
    {
      std::lock_guard g(mu_);
      threads_ += base_;
    }
    for (size_t i = 1; i < base_; ++i) base.emplace_back([this] { RunGuarded(); });
    RunGuarded();
    for (auto& t : base) t.join();
    std::lock_guard g(mu_);
    threads_ -= base_;
  }

  // Stops the I/O context and waits for the extra threads to end.
  void Stop() {
    guard_.reset();
    ioc_.stop();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return extra_ == 0; });
  }

  size_t threads() const {
    std::lock_guard g(mu_);
    return threads_;
  }

 private:
  static constexpr size_t kSpare = 1;  // threads kept free for I/O

  // A handler that throws (out of memory) ends its connection, never the process.
  void RunGuarded() {
    while (true) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        log::Root().Error("http server", {{"err", e.what()}});
      }
    }
  }

  bool SpawnLocked() {
    try {
      std::thread([this] { Extra(); }).detach();
    } catch (const std::system_error&) {
      return false;  // out of threads: the running ones carry on
    }
    ++threads_;
    ++extra_;
    return true;
  }

  void Extra() {
    bool counted = true;
    while (counted) {
      size_t ran = 0;
      try {
        ran = ioc_.run_one_for(idle_);
      } catch (const std::exception& e) {
        log::Root().Error("http server", {{"err", e.what()}});
        ran = 1;
      }
      if (ioc_.stopped()) break;
      if (ran == 0) {
        std::lock_guard g(mu_);
        if (threads_ > base_ && threads_ - busy_ > kSpare) {
          --threads_;
          counted = false;
        }
      }
    }
    std::lock_guard g(mu_);
    if (counted) --threads_;
    --extra_;
    done_.notify_all();
  }

  net::io_context& ioc_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  const size_t base_, max_;
  const std::chrono::milliseconds idle_;
  mutable std::mutex mu_;
  std::condition_variable done_;
  size_t threads_ = 0, busy_ = 0, extra_ = 0;
};

struct Shared {
  const Dispatcher& dispatcher;
  ServerOptions options;
  ThreadGroup& threads;

  std::chrono::seconds Timeout() const {
    return options.timeout_seconds > 0 ? std::chrono::seconds(options.timeout_seconds) : kIdleLimit;
  }
};

// A connection. Its handlers run on its strand, the deadline's included.
//
// The time limit of a read or write is a deadline kept in the session and
// checked by one timer that is armed lazily: moving the deadline is a store,
// and the timer, when it fires before the deadline, waits again for the rest.
// (A timer set and cancelled around every operation would cost two more
// completions, and thread wake-ups, per request.) When the deadline has
// passed, the socket is closed and the pending operation ends with an error.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Shared& shared)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(shared) {}

  void Start() { net::dispatch(socket_.get_executor(), beast::bind_front_handler(&Session::Read, shared_from_this())); }

 private:
  using Clock = std::chrono::steady_clock;

  void ExpiresAfter(Clock::duration d) {
    deadline_ = Clock::now() + d;
    if (!timer_waiting_ && !closed_) WaitForDeadline();
  }
  void ExpiresNever() { deadline_ = Clock::time_point::max(); }

  void WaitForDeadline() {
    timer_waiting_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock()) self->OnTimer(ec);
    });
  }

  void OnTimer(beast::error_code ec) {
    timer_waiting_ = false;
    if (ec == net::error::operation_aborted || closed_) return;
    if (deadline_ == Clock::time_point::max()) return;  // no limit now; the next one arms the timer
    if (Clock::now() < deadline_) return WaitForDeadline();
    Close();  // the pending read or write ends with operation_aborted
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(shared_.options.header_limit);
    parser_->body_limit(shared_.options.max_memory);
    ExpiresAfter(shared_.Timeout());
    bhttp::async_read_header(socket_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    const auto& req = parser_->get();
    auto expect = req[bhttp::field::expect];
    if (!parser_->is_done() && req.version() >= 11 && app::EqualsNoCase(expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (ec) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    ExpiresAfter(shared_.Timeout());
    bhttp::async_read(socket_, buffer_, *parser_, beast::bind_front_handler(&Session::OnRead, shared_from_this()));
  }

  void OnReadError(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == beast::error::timeout ||
        ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      return Close();
    }
    keep_alive_ = false;
    head_ = false;
    if (ec == bhttp::error::body_limit) return Write(PlainStatus(413, "Request Entity Too Large\n"), true);
    if (ec == bhttp::error::header_limit) return Write(PlainStatus(431, "Request Header Fields Too Large\n"), true);
    if (ec.category() == beast::error_code(bhttp::error::bad_target).category())
      return Write(PlainStatus(400, "Bad Request\n"), true);
    Close();
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) return OnReadError(ec);
    auto msg = parser_->release();
    parser_.reset();
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    version_ = msg.version();

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.headers.reserve(8);
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = std::move(msg.body());

    ExpiresNever();  // the action may take long; no read or write is pending meanwhile
    if (!shared_.threads.EnterAction()) {
      keep_alive_ = false;
      return Write(PlainStatus(503, "Service Unavailable\n"), false);
    }
    Reply reply;
    try {
      reply = shared_.dispatcher.Dispatch(std::move(req));
    } catch (...) {
      reply = PlainStatus(500, {});  // out of memory and the like
    }
    shared_.threads.LeaveAction();
    Write(std::move(reply), false);
  }

  template <class Body>
  void Fill(bhttp::response<Body>& res, const Reply& r) {
    res.set(bhttp::field::date, DateText());
    if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
    if (!r.location.empty()) res.set(bhttp::field::location, r.location);
    res.keep_alive(keep_alive_);
  }

  void Write(Reply r, bool error_answer) {
    unsigned version = version_ == 10 ? 10 : 11;
    if (!r.file.empty()) {
      beast::error_code ec;
      bhttp::file_body::value_type file;
      file.open(r.file.c_str(), beast::file_mode::scan, ec);
      if (ec) {
        r = PlainStatus(500, {});
      } else if (!head_) {
        bhttp::response<bhttp::file_body> res{static_cast<bhttp::status>(r.status), version};
        Fill(res, r);
        res.body() = std::move(file);
        res.prepare_payload();
        return Send(bhttp::message_generator(std::move(res)), error_answer);
      } else {
        r.body.clear();
      }
    }
    if (head_) {
      bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(r.status), version};
      Fill(res, r);
      res.content_length(r.file.empty() ? r.body.size() : r.file_size);
      return Send(bhttp::message_generator(std::move(res)), error_answer);
    }
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), version};
    Fill(res, r);
    res.body() = std::move(r.body);
    res.prepare_payload();
    Send(bhttp::message_generator(std::move(res)), error_answer);
  }

  // The answer is first written right away, as far as the socket takes it
  // without waiting (usually all of it): then the next read starts here,
  // without a completion queued for another thread to pick up. Whatever is
  // left is written asynchronously.
  void Send(bhttp::message_generator&& msg, bool error_answer) {
    beast::error_code ec;
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
    while (!ec && !msg.is_done()) {
      auto buffers = msg.prepare(ec);
      if (ec) break;
      size_t n = socket_.write_some(buffers, ec);
      msg.consume(n);
      if (n == 0 && !ec) ec = net::error::would_block;  // no progress: leave the rest to async_write
    }
    if (!ec) return Sent(error_answer);
    if (ec != net::error::would_block && ec != net::error::try_again) return Close();
    ExpiresAfter(shared_.Timeout());
    beast::async_write(socket_, std::move(msg),
                       [self = shared_from_this(), error_answer](beast::error_code ec, size_t) {
                         if (ec) return self->Close();
                         self->Sent(error_answer);
                       });
  }

  void Sent(bool error_answer) {
    if (error_answer) return Drain();
    if (!keep_alive_) return Close();
    Read();
  }

  // Stops sending, then reads and drops what the client still sends (bounded),
  // so closing does not reset the connection before the client read the answer.
  void Drain() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    drain_buf_.resize(16 * 1024);
    ExpiresAfter(kDrainTime);
    DrainMore();
  }

  void DrainMore() {
    socket_.async_read_some(net::buffer(drain_buf_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainBytes) return self->Close();
      self->DrainMore();
    });
  }

  void Close() {
    closed_ = true;
    timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  tcp::socket socket_;
  net::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timer_waiting_ = false;
  bool closed_ = false;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  bool keep_alive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
  std::vector<char> drain_buf_;
  size_t drained_ = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, tcp::acceptor&& acceptor, Shared& shared)
      : ioc_(ioc), acceptor_(std::move(acceptor)), timer_(ioc), shared_(shared) {}

  void Accept() {
    acceptor_.async_accept(net::make_strand(ioc_), beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

 private:
  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted) return;
      // Out of descriptors and the like: wait a moment instead of spinning.
      log::Root().Error("accept failed", {{"err", ec.message()}});
      timer_.expires_after(std::chrono::milliseconds(100));
      timer_.async_wait([self = shared_from_this()](beast::error_code) { self->Accept(); });
      return;
    }
    beast::error_code opt_ec;
    socket.set_option(tcp::no_delay(true), opt_ec);
    std::make_shared<Session>(std::move(socket), shared_)->Start();
    Accept();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer timer_;
  Shared& shared_;
};

}  // namespace

struct Server::Impl {
  Impl(const Dispatcher& d, ServerOptions o)
      : ioc(std::max(1, o.io_threads)),
        threads(ioc, static_cast<size_t>(std::max(1, o.io_threads)), o.max_threads, o.thread_idle),
        shared{d, o, threads} {}
  net::io_context ioc;
  ThreadGroup threads;
  Shared shared;
  std::shared_ptr<Listener> listener;
  std::string bound;
};

Server::Server(const Dispatcher& dispatcher, ServerOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, std::move(options))) {}

Server::~Server() { impl_->threads.Stop(); }

Result<void> Server::Listen() {
  const auto& o = impl_->shared.options;
  std::string shown = (o.address.empty() ? std::string() : o.address) + ":" + std::to_string(o.port);
  beast::error_code ec;
  std::vector<tcp::endpoint> candidates;
  if (o.address.empty()) {
    candidates.emplace_back(net::ip::address_v6::any(), o.port);
    candidates.emplace_back(net::ip::address_v4::any(), o.port);
  } else {
    std::string host = o.address;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(host, std::to_string(o.port), tcp::resolver::passive, ec);
    if (ec) return Fail("listen tcp " + shown + ": " + ec.message());
    for (const auto& r : results) candidates.push_back(r.endpoint());
  }
  std::string last_error = "no address";
  for (const auto& ep : candidates) {
    tcp::acceptor acceptor(impl_->ioc);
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
    impl_->bound = (o.address.empty() ? std::string() : local.address().to_string()) + ":" +
                   std::to_string(local.port());
    impl_->listener = std::make_shared<Listener>(impl_->ioc, std::move(acceptor), impl_->shared);
    impl_->listener->Accept();
    return {};
  }
  return Fail("listen tcp " + shown + ": " + last_error);
}

std::string Server::Address() const { return impl_->bound; }

void Server::Run() { impl_->threads.Run(); }

void Server::Stop() { impl_->threads.Stop(); }

size_t Server::Threads() const { return impl_->threads.threads(); }

}  // namespace vg::http
