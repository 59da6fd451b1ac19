#include "http/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/log.hpp"
#include "app/strings.hpp"
#include "http/client_counts.hpp"
#include "http/request_body.hpp"
#include "http/wire.hpp"
#include "metrics/service.hpp"

namespace vg::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Without ServerTimeOut an answer may still not sit in one write for ever,
// however it progresses.
constexpr auto kWriteLimit = std::chrono::seconds(300);
// A body's time at the minimum rate is capped here, so that deadlines stay
// in range whatever MaxMemory is.
constexpr uint64_t kLongestBody = 365ULL * 24 * 3600;
// After an error answer, unread input is drained for a moment so that the
// client sees the answer instead of a reset.
constexpr size_t kDrainBytes = 1 << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);
// While the connection cap is reached, the listener looks again this often;
// sooner while it makes room for a connection that waits.
constexpr auto kCapPoll = std::chrono::milliseconds(10);
constexpr auto kEvictPoll = std::chrono::milliseconds(1);
// A connection waits this long for a request before it may be closed to make
// room: a client that has just connected, or just had its answer, usually
// has its request on the way.
constexpr auto kIdleBeforeEviction = std::chrono::seconds(1);
// After an accept failure (out of descriptors), the listener waits this long.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// Connections taken from the backlog at most in one go, after the one that
// woke the listener.
constexpr size_t kAcceptBurst = 256;
// Bytes a connection reads for the start of each request: most requests
// (heads of a few hundred bytes, small forms) arrive whole in one read.
constexpr size_t kFirstRead = 1024;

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

// The requests this I/O thread is serving: read, and not yet answered.
thread_local int t_serving = 0;

// Counts a request in t_serving while it lives.
struct Serving {
  Serving() { ++t_serving; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() { --t_serving; }
};

class Session;

// An I/O thread's connections that wait for a request, longest-idle first:
// linked through the sessions, touched only by that thread. `oldest` is when
// the first of them began to wait (Clock ticks), for the listener to find
// the longest-idle connection of all at the cap.
struct IdleList {
  static constexpr Clock::rep kNone = std::numeric_limits<Clock::rep>::max();
  Session* head = nullptr;
  Session* tail = nullptr;
  std::atomic<Clock::rep> oldest{kNone};
};

struct Shared {
  const Dispatcher& dispatcher;
  ServerOptions options;
  std::atomic<size_t> open{0};
  std::function<void(const Served&)> on_served;
  // Set when the server stops taking requests: idle connections close, and a
  // connection closes after the answer in flight.
  std::atomic<bool> draining{false};
  // The sessions of each I/O thread, touched only by that thread.
  std::vector<std::unordered_set<Session*>> sessions;
  std::unique_ptr<IdleList[]> idle;  // one per I/O thread
  ClientCounts clients;

  // The bound of a read or write: ServerTimeOut when set, else `fallback`.
  Clock::duration Limit(Clock::duration fallback) const {
    if (options.timeout_seconds <= 0) return fallback;
    return std::min<Clock::duration>(fallback, std::chrono::seconds(options.timeout_seconds));
  }
};

// A connection, served by one coroutine on its I/O thread.
//
// The time limit of a read or write is a deadline kept in the session and
// checked by one timer that is armed lazily: moving the deadline later is a
// store, and the timer, when it fires before the deadline, waits again for
// the rest. (A timer set and cancelled around every operation would cost two
// more completions per request.) Only a deadline earlier than the armed wait
// arms the timer again. When the deadline has passed, the socket is closed
// and the pending operation ends with an error.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(TcpSocket&& socket, Shared& shared, size_t thread, const ClientKey& client)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        shared_(shared),
        thread_(thread),
        client_(client),
        accepted_(Clock::now()) {}
  ~Session() {
    LeaveIdle();
    shared_.clients.Leave(client_);
    shared_.sessions[thread_].erase(this);  // also when the frame is dropped at a stop
    shared_.open.fetch_sub(1, std::memory_order_relaxed);
    metrics::ConnectionClosed();
  }

  vg::Awaitable<void> Run() {
    auto self = shared_from_this();
    shared_.sessions[thread_].insert(this);
    try {
      for (bool answered = false; !closed_ && !shared_.draining.load(std::memory_order_relaxed); answered = true) {
        if (!co_await WaitForRequest(answered)) break;
        bool more;
        {
          Serving serving;
          busy_ = true;
          more = co_await ServeOne();
          busy_ = false;
          served_ = true;
        }
        if (!more) break;
      }
    } catch (const std::exception& e) {
      log::Root().Error("http server", {{"err", e.what()}});  // out of memory and the like
    }
    Close();
  }

  // Stopping: a connection waiting for its next request closes now; one
  // serving a request closes after its answer.
  void CloseIfIdle() {
    if (!busy_) Close();
  }

  // Makes room at the cap: closes the thread's longest-idle connection, if
  // it has waited long enough. On that thread.
  static void CloseLongestIdle(Shared& shared, size_t thread) {
    Session* s = shared.idle[thread].head;
    if (s && Clock::now() - s->idle_since_ >= kIdleBeforeEviction) s->Close();
  }

 private:
  void ExpiresAfter(Clock::duration d) { ExpiresAt(Clock::now() + d); }
  void ExpiresAt(Clock::time_point t) {
    deadline_ = t;
    if (t < armed_ && !closed_) WaitForDeadline();  // none armed, or a later one
  }
  void ExpiresNever() { deadline_ = Clock::time_point::max(); }

  // Arms the timer for deadline_; a wait pending for a later time is
  // cancelled, and its handler, whether it ran yet or not, is stale.
  void WaitForDeadline() {
    armed_ = deadline_;
    timer_.expires_at(deadline_);
    timer_.async_wait([weak = weak_from_this(), wait = ++wait_](beast::error_code ec) {
      if (auto self = weak.lock()) self->OnTimer(ec, wait);
    });
  }

  void OnTimer(beast::error_code ec, uint32_t wait) {
    if (wait != wait_) return;  // replaced by a wait for an earlier deadline
    armed_ = Clock::time_point::max();
    if (ec == net::error::operation_aborted || closed_) return;
    if (deadline_ == Clock::time_point::max()) return;  // no limit now; the next one arms the timer
    if (Clock::now() < deadline_) return WaitForDeadline();
    Close();  // the pending read or write ends with an error
  }

  // The write that starts now may go on while it makes progress: each part
  // the socket takes gives it write_timeout more, up to its whole bound.
  void StartWrite() {
    write_end_ = Clock::now() + shared_.Limit(kWriteLimit);
    WriteProgressed();
  }
  void WriteProgressed() { ExpiresAt(std::min(write_end_, Clock::now() + shared_.options.write_timeout)); }

  // While the connection waits for a request, it is in its thread's idle
  // list, where it may be closed to make room.
  void EnterIdle(Clock::time_point since) {
    IdleList& l = shared_.idle[thread_];
    idle_since_ = since;
    idle_prev_ = l.tail;
    idle_next_ = nullptr;
    if (l.tail) {
      l.tail->idle_next_ = this;
    } else {
      l.head = this;
      l.oldest.store(since.time_since_epoch().count(), std::memory_order_relaxed);
    }
    l.tail = this;
    in_idle_ = true;
  }
  void LeaveIdle() {
    if (!in_idle_) return;
    in_idle_ = false;
    IdleList& l = shared_.idle[thread_];
    if (idle_next_) {
      idle_next_->idle_prev_ = idle_prev_;
    } else {
      l.tail = idle_prev_;
    }
    if (idle_prev_) {
      idle_prev_->idle_next_ = idle_next_;
    } else {
      l.head = idle_next_;
      l.oldest.store(l.head ? l.head->idle_since_.time_since_epoch().count() : IdleList::kNone,
                     std::memory_order_relaxed);
    }
    idle_prev_ = idle_next_ = nullptr;
  }

  // Waits for the next request and reads its first bytes into `first_`, so an
  // idle connection holds no read buffer. The read is tried at once, before
  // anything waits (the reactor reports readiness by edges, and bytes may have
  // come already).
  //
  // After an answer, while the thread serves other requests, the read waits
  // for the rest of the loop's turn first: the client's next request has that
  // much more time to come, and the read finds it more often than nothing.
  //
  // The first request's head must come within read_header_timeout of the
  // accept; a kept-alive connection waits idle_timeout for its next one.
  vg::Awaitable<bool> WaitForRequest(bool answered) {
    if (buffer_.size() > 0) co_return true;  // pipelined
    buffer_.clear();
    buffer_.shrink_to_fit();
    const auto since = answered ? Clock::now() : accepted_;
    const auto& o = shared_.options;
    ExpiresAt(since + shared_.Limit(answered ? o.idle_timeout : o.read_header_timeout));
    EnterIdle(since);
    if (answered && t_serving > 0) co_await net::post(socket_.get_executor(), vg::kUseAwaitable);
    if (closed_) co_return false;
    beast::error_code ec;
    first_size_ = co_await socket_.async_read_some(net::buffer(first_), net::redirect_error(vg::kUseAwaitable, ec));
    LeaveIdle();
    co_return !ec && first_size_ > 0 && !closed_;
  }

  // Parses what the first read brought. A request that came whole in it needs
  // no read buffer at all; anything the parser did not take (a header still
  // incomplete, body bytes, a pipelined request) moves to `buffer_`, where the
  // reads go on.
  void ParseFirst(bhttp::request_parser<GrowingStringBody>& parser, beast::error_code& ec) {
    net::const_buffer in(first_.data(), std::exchange(first_size_, 0));
    if (in.size() == 0) return;
    size_t used = parser.put(in, ec);  // may take the start line and still need more
    if (ec == bhttp::error::need_more) ec = {};
    if (ec) return;
    in += used;
    if (in.size() > 0) buffer_.commit(net::buffer_copy(buffer_.prepare(in.size()), in));
  }

  // Reads, answers and writes one request; false when the connection ends.
  vg::Awaitable<bool> ServeOne() {
    const auto& o = shared_.options;
    auto& parser = parser_.emplace();
    parser.header_limit(o.header_limit);
    parser.body_limit(o.max_memory);
    beast::error_code ec;

    ParseFirst(parser, ec);
    if (ec) co_return co_await ReadFailed(ec);
    if (!parser.is_header_done()) {
      // The first head counts from the accept (WaitForRequest set that), a later one from its first byte.
      if (served_) ExpiresAfter(shared_.Limit(o.read_header_timeout));
      co_await bhttp::async_read_header(socket_, buffer_, parser, net::redirect_error(vg::kUseAwaitable, ec));
      if (ec) co_return co_await ReadFailed(ec);
    }

    version_ = parser.get().version();
    head_ = parser.get().method() == bhttp::verb::head;
    const wire::Framing framing = wire::RequestFraming(parser.get());
    if (framing == wire::Framing::Bad) co_return co_await Refuse(400, wire::RefusalText(400));
    if (framing == wire::Framing::Unknown) co_return co_await Refuse(501, wire::RefusalText(501));

    if (!parser.is_done() && version_ >= 11 && app::EqualsNoCase(parser.get()[bhttp::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      StartWrite();
      co_await net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                                net::redirect_error(vg::kUseAwaitable, ec));
      if (ec) co_return false;
    }

    // The body comes whole within its size at the minimum rate plus the
    // grace (a chunked one: within what came so far at that rate), and no
    // read waits longer than the grace; else the connection ends.
    const auto body_start = Clock::now();
    const auto grace = std::chrono::duration_cast<Clock::duration>(o.read_header_timeout);
    const auto whole_limit = o.timeout_seconds > 0 ? body_start + std::chrono::seconds(o.timeout_seconds)
                                                   : Clock::time_point::max();
    const auto declared = parser.content_length();
    while (!parser.is_done()) {
      uint64_t size = declared ? *declared : parser.get().body().size();
      auto allowed = std::chrono::seconds(o.min_body_rate > 0 ? std::min(size / o.min_body_rate, kLongestBody)
                                                              : kLongestBody);
      ExpiresAt(std::min({whole_limit, body_start + grace + allowed, Clock::now() + grace}));
      co_await bhttp::async_read_some(socket_, buffer_, parser, net::redirect_error(vg::kUseAwaitable, ec));
      if (ec) co_return co_await ReadFailed(ec);
    }
    ExpiresNever();  // the action may take long; no read or write is pending meanwhile

    auto started = Clock::now();
    keep_alive_ = parser.get().keep_alive();
    Request req = wire::TakeRequest(parser.get());
    parser_.reset();
    if (shared_.draining.load(std::memory_order_relaxed)) keep_alive_ = false;
    co_return co_await Respond(std::move(req), started);
  }

  // Answers a request read whole and writes the answer; false when the
  // connection ends. A coroutine of its own, so that neither its frame nor
  // ServeOne's outgrows what the allocators' per-thread caches keep.
  vg::Awaitable<bool> Respond(Request req, Clock::time_point started) {
    // The dispatcher takes the headers and the body; the method and the
    // target stay for the served record. Dispatch's steps, taken here: the
    // action is awaited in this frame.
    const Dispatcher& dispatcher = shared_.dispatcher;
    Dispatcher::Started s;
    dispatcher.Start(req, s);
    if (!s.reply) {
      try {
        s.reply = Dispatcher::Finish(co_await (*s.action)(s.ctx), s.route);
      } catch (...) {
        s.reply = dispatcher.Failed(s.ctx.path);
      }
    }
    Reply& reply = *s.reply;
    const int status = reply.status;
    uint64_t bytes = reply.file.empty() ? reply.body.size() + PartsSize(reply.parts) : reply.file_size;
    // Write's steps, taken here: a frame less per answer.
    if (WaitForLines()) co_await net::post(socket_.get_executor(), vg::kUseAwaitable);
    std::optional<bool> written = WriteNow(reply);
    bool ok;
    if (written) {
      ok = *written;
    } else {
      ok = co_await WriteRest(reply);
    }
    if (shared_.on_served) {
      std::string_view target = shared_.options.served_target ? s.target : std::string_view();
      shared_.on_served(Served{req.method, target, reply.route, status, head_ ? 0 : bytes, Clock::now() - started});
    }
    co_return ok&& keep_alive_ && !shared_.draining.load(std::memory_order_relaxed);
  }

  // A read that failed: the answer for a request we cannot serve, or the end.
  vg::Awaitable<bool> ReadFailed(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == beast::error::timeout ||
        ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::operation_aborted ||
        ec == net::error::bad_descriptor || closed_) {
      co_return false;
    }
    head_ = false;
    const int status = wire::RefusalStatus(ec);
    if (status == 0) co_return false;
    co_return co_await Refuse(status, wire::RefusalText(status));
  }

  // Answers and ends the connection: nothing after this request is served.
  // (Arguments of awaited calls are kept trivial or named throughout: GCC 12
  // destroys some temporaries of an awaited call's arguments twice.)
  vg::Awaitable<bool> Refuse(int status, const char* text) {
    keep_alive_ = false;
    Reply r = PlainStatus(status, text);
    bool written = co_await Write(r);
    if (written) co_await Drain();
    co_return false;
  }

  template <class Body>
  void Fill(bhttp::response<Body>& res, const Reply& r) {
    wire::FillHead(res, r, DateText(), keep_alive_);
  }

  // Writes the answer. What the request logged is out before it. When lines
  // wait for the flush that the thread's loop runs next, and the thread
  // serves other requests, the answer waits for it too: it was posted
  // before, so it runs first, and the requests answered in the same turn of
  // the loop share its one write. An answer that is the thread's only one
  // has nothing to share the write with, and writes the lines itself.
  vg::Awaitable<bool> Write(Reply& r) {
    if (WaitForLines()) co_await net::post(socket_.get_executor(), vg::kUseAwaitable);
    if (auto done = WriteNow(r)) co_return *done;
    co_return co_await WriteRest(r);
  }

  bool WaitForLines() const { return t_serving > 1 && log::LinesWaiting(); }

  // The steps of Write after its wait that need none: the lines, then the
  // head and body of a plain answer, as far as the socket takes them (in one
  // system call, usually all of it). True or false when that ended the write
  // (written whole, or failed); nullopt when WriteRest must go on. Respond
  // takes these steps itself, without Write's frame, and awaits WriteRest
  // only when it must.
  std::optional<bool> WriteNow(Reply& r) {
    log::FlushLines();
    out_.clear();
    out_first_ = 0;
    if (!r.file.empty() || head_) return std::nullopt;
    const unsigned version = version_ == 10 ? 10 : 11;
    // The head is written here (the bytes Beast would write), then the body
    // and its parts as they are.
    if (!wire::HeadBytes(head_buf_, r, version, DateText(), keep_alive_, r.body.size() + PartsSize(r.parts)))
      return std::nullopt;
    out_.push_back(net::buffer(head_buf_));
    if (!r.body.empty()) out_.push_back(net::buffer(r.body));
    for (const auto& p : r.parts)
      if (!p.empty()) out_.push_back(net::buffer(p));
    beast::error_code ec;
    out_first_ = WriteOutNow(ec);
    if (!ec) return true;
    if (ec != net::error::would_block && ec != net::error::try_again) return false;
    return std::nullopt;  // out_ from out_first_ on waits for the socket
  }

  // The rest of a write that WriteNow did not end: what the socket did not
  // take yet, or an answer that Beast writes (a file, a HEAD answer, a head
  // that HeadBytes does not write).
  vg::Awaitable<bool> WriteRest(Reply& r) {
    beast::error_code ec;
    unsigned version = version_ == 10 ? 10 : 11;
    if (!r.file.empty()) {
      bhttp::file_body::value_type file;
      file.open(r.file.c_str(), beast::file_mode::scan, ec);
      if (ec) {
        r = PlainStatus(500, {});  // a plain answer now: WriteNow's steps first
        if (!head_) {
          if (auto done = WriteNow(r)) co_return *done;
        }
      } else if (!head_) {
        bhttp::response<bhttp::file_body> res{static_cast<bhttp::status>(r.status), version};
        Fill(res, r);
        res.body() = std::move(file);
        res.prepare_payload();
        bhttp::message_generator gen(std::move(res));
        co_return co_await Send(gen);
      } else {
        r.body.clear();
      }
    }
    if (head_) {
      bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(r.status), version};
      Fill(res, r);
      res.content_length(r.file.empty() ? r.body.size() + PartsSize(r.parts) : r.file_size);
      bhttp::message_generator gen(std::move(res));
      co_return co_await Send(gen);
    }
    if (out_first_ < out_.size()) {
      StartWrite();
      std::span<const net::const_buffer> rest(out_.data() + out_first_, out_.size() - out_first_);
      co_await net::async_write(socket_, rest, WriteCondition{this}, net::redirect_error(vg::kUseAwaitable, ec));
      co_return !ec;
    }
    for (auto& p : r.parts) r.body += p;
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), version};
    Fill(res, r);
    res.body() = std::move(r.body);
    res.prepare_payload();
    bhttp::message_generator gen(std::move(res));
    co_return co_await Send(gen);
  }

  // The answer is first written right away, as far as the socket takes it
  // without waiting (usually all of it); whatever is left is written
  // asynchronously.
  vg::Awaitable<bool> Send(bhttp::message_generator& msg) {
    beast::error_code ec;
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
    while (!ec && !msg.is_done()) {
      auto buffers = msg.prepare(ec);
      if (ec) break;
      size_t n = socket_.write_some(buffers, ec);
      msg.consume(n);
      if (n == 0 && !ec) ec = net::error::would_block;  // no progress: leave the rest to async_write
    }
    if (!ec) co_return true;
    if (ec != net::error::would_block && ec != net::error::try_again) co_return false;
    ec = {};
    StartWrite();
    while (!msg.is_done()) {
      auto buffers = msg.prepare(ec);
      if (ec) break;
      size_t n = co_await socket_.async_write_some(buffers, net::redirect_error(vg::kUseAwaitable, ec));
      if (ec) break;
      msg.consume(n);
      WriteProgressed();
    }
    co_return !ec;
  }

  // The completion condition of an asynchronous write: as net::transfer_all,
  // and each part written moves the write's deadline on.
  struct WriteCondition {
    Session* session;
    size_t last = 0;
    size_t operator()(const beast::error_code& ec, size_t written) {
      if (ec) return 0;
      if (written != last) {
        last = written;
        session->WriteProgressed();
      }
      return net::detail::default_max_transfer_size;
    }
  };

  // out_ (which points into the answer being written) is written as Send
  // writes a message: right away as far as the socket takes it; returns the
  // index of the first buffer not written whole. `ec` is would_block when
  // the rest must wait for the socket.
  size_t WriteOutNow(beast::error_code& ec) {
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
    size_t first = 0;  // out_[first] is the first buffer not yet written whole
    while (!ec && first < out_.size()) {
      size_t n = socket_.write_some(std::span<const net::const_buffer>(out_).subspan(first), ec);
      if (n == 0 && !ec) ec = net::error::would_block;  // no progress: leave the rest to async_write
      // No buffer is empty, so each one written whole moves first on.
      while (n > 0) {
        size_t k = std::min(n, out_[first].size());
        out_[first] += k;
        n -= k;
        if (out_[first].size() == 0) ++first;
      }
    }
    return first;
  }

  static uint64_t PartsSize(const std::vector<std::string>& parts) {
    uint64_t n = 0;
    for (const auto& p : parts) n += p.size();
    return n;
  }

  // Stops sending, then reads and drops what the client still sends (bounded),
  // so closing does not reset the connection before the client read the answer.
  vg::Awaitable<void> Drain() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    std::vector<char> sink(16 * 1024);
    size_t drained = 0;
    ExpiresAfter(kDrainTime);
    while (drained <= kDrainBytes) {
      size_t n = co_await socket_.async_read_some(net::buffer(sink), net::redirect_error(vg::kUseAwaitable, ec));
      if (ec) break;
      drained += n;
    }
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    LeaveIdle();
    timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  TcpSocket socket_;
  SteadyTimer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();  // of the timer's pending wait; max: none
  uint32_t wait_ = 0;                                   // the pending wait; older handlers are stale
  Clock::time_point write_end_{};                       // the whole write's bound
  bool closed_ = false;
  Shared& shared_;
  const size_t thread_;
  const ClientKey client_;
  const Clock::time_point accepted_;
  bool busy_ = false;
  bool served_ = false;  // a request was answered: later heads count from their first byte
  // In the thread's idle list: since when, and the neighbours.
  bool in_idle_ = false;
  Clock::time_point idle_since_{};
  Session* idle_prev_ = nullptr;
  Session* idle_next_ = nullptr;
  beast::flat_buffer buffer_;
  // The first bytes of each request (most requests fit whole).
  std::array<char, kFirstRead> first_;
  size_t first_size_ = 0;
  // The request being read. A member rather than a local of ServeOne, whose
  // coroutine frame, allocated for every request, stays small enough for the
  // allocators' per-thread caches that way.
  std::optional<bhttp::request_parser<GrowingStringBody>> parser_;
  bool keep_alive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
  std::string head_buf_;                // the head of the answer being written
  std::vector<net::const_buffer> out_;  // what is left of it to write
  size_t out_first_ = 0;                // out_[out_first_] is the first buffer not written whole
};

// Accepts connections into the I/O threads' contexts in turn, up to the cap.
// At the cap, it takes one waiting connection from the backlog and makes room
// for it by closing the longest-idle connection, as soon as one has waited
// long enough. Its coroutine holds it, so that it goes with the first I/O
// context.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // `acceptor` is bound already.
  Listener(tcp::acceptor&& acceptor, std::vector<std::unique_ptr<net::io_context>>& contexts, Shared& shared)
      : acceptor_(std::move(acceptor)), contexts_(contexts), shared_(shared) {
    beast::error_code ec;
    protocol_ = acceptor_.local_endpoint(ec).protocol();
  }

  vg::Awaitable<void> Run() {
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

  void Close() {
    beast::error_code ec;
    acceptor_.close(ec);
    waiting_.reset();
  }

 private:
  bool AtCap() const { return shared_.open.load(std::memory_order_relaxed) >= shared_.options.max_connections; }

  // Asks the I/O thread whose first idle connection has waited longest to
  // close it, once it has waited kIdleBeforeEviction; false while none has.
  // While the last one asked for has not ended yet, none more is.
  bool MakeRoom() {
    const auto now = Clock::now();
    const size_t open = shared_.open.load(std::memory_order_relaxed);
    if (now < evicted_at_ + kCapPoll && open >= open_at_eviction_) return true;
    Clock::rep oldest = IdleList::kNone;
    size_t thread = 0;
    for (size_t i = 0; i < contexts_.size(); ++i) {
      Clock::rep since = shared_.idle[i].oldest.load(std::memory_order_relaxed);
      if (since < oldest) {
        oldest = since;
        thread = i;
      }
    }
    if (oldest == IdleList::kNone) return false;
    if (now - Clock::time_point(Clock::duration(oldest)) < kIdleBeforeEviction) return false;
    net::post(*contexts_[thread], [&shared = shared_, thread] { Session::CloseLongestIdle(shared, thread); });
    evicted_at_ = now;
    open_at_eviction_ = open;
    return true;
  }

  static ClientKey KeyOf(const net::ip::address& a) {
    return a.is_v4() ? net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()).to_bytes() : a.to_v6().to_bytes();
  }

  // The connection is handed to the I/O threads in turn; its socket is made
  // again on its own thread, so that everything of a session lives in one
  // io_context. A client at its own cap has the new connection closed.
  void HandOver(tcp::socket socket, const tcp::endpoint& peer) {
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
    next_ = (next_ + 1) % contexts_.size();
    auto fd = socket.release(ec);
    if (ec) {
      shared_.clients.Leave(client);
      shared_.open.fetch_sub(1, std::memory_order_relaxed);
      metrics::ConnectionClosed();
      return;
    }
    net::io_context& ioc = *contexts_[thread];
    net::post(ioc, [&ioc, &shared = shared_, thread, protocol = protocol_, fd, client] {
      beast::error_code assign_ec;
      std::optional<TcpSocket> own;
      try {
        own.emplace(ioc.get_executor());
        own->assign(protocol, fd, assign_ec);
      } catch (const std::exception& e) {  // out of memory: the connection ends, its descriptor with it
        log::Root().Error("http server", {{"err", e.what()}});
        assign_ec = net::error::no_memory;
      }
      if (assign_ec) {
        ::close(fd);
        shared.clients.Leave(client);
        shared.open.fetch_sub(1, std::memory_order_relaxed);
        metrics::ConnectionClosed();
        return;
      }
      auto session = std::make_shared<Session>(std::move(*own), shared, thread, client);
      net::co_spawn(ioc, session->Run(), net::detached);
    });
  }

  tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<net::io_context>>& contexts_;
  Shared& shared_;
  tcp::endpoint::protocol_type protocol_ = tcp::v4();  // of the listening socket, so of every connection
  size_t next_ = 0;                                    // the I/O thread of the next connection
  std::optional<tcp::socket> waiting_;                 // taken from the backlog at the cap
  tcp::endpoint waiting_peer_;
  Clock::time_point evicted_at_{};  // when MakeRoom last asked for a connection to close
  size_t open_at_eviction_ = 0;     // and how many were open then
};

}  // namespace

struct Server::Impl {
  Impl(const Dispatcher& d, ServerOptions o) : shared{d, std::move(o)} {
    size_t n = static_cast<size_t>(std::max(1, shared.options.io_threads));
    shared.sessions.resize(n);
    shared.idle = std::make_unique<IdleList[]>(n);
    shared.clients.Configure(shared.options.max_connections_per_client, shared.options.max_connections);
    // One thread runs each context, and every socket of a context (sessions,
    // the listener, the client's pooled connections) is only ever used from
    // that thread: other threads reach a context by posting to it. So its
    // reactor needs no lock per socket operation; posting and timers keep
    // theirs. (A socket used from another thread would now be a data race:
    // scripts/test.sh --tsan is the check.)
    for (size_t i = 0; i < n; ++i) {
      contexts.push_back(std::make_unique<net::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
      guards.emplace_back(contexts.back()->get_executor());
    }
  }
  Shared shared;
  std::vector<std::unique_ptr<net::io_context>> contexts;
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  std::shared_ptr<Listener> listener;
  std::string bound;
  std::atomic<bool> stopped{false};
};

Server::Server(const Dispatcher& dispatcher, ServerOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, std::move(options))) {}

Server::~Server() { Stop(); }

Result<void> Server::Listen() {
  const auto& o = impl_->shared.options;
  // Each I/O context makes its reactor (which holds descriptors of its own)
  // now: made at its first connection, it could fail for want of a
  // descriptor just when the accept had taken the last one.
  for (auto& context : impl_->contexts) {
    try {
      tcp::socket make_reactor(*context);
    } catch (const std::exception& e) {
      return Fail(std::string("I/O threads: ") + e.what());
    }
  }
  net::io_context& ioc = *impl_->contexts.front();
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
    impl_->bound = (o.address.empty() ? std::string() : local.address().to_string()) + ":" +
                   std::to_string(local.port());
    impl_->listener = std::make_shared<Listener>(std::move(acceptor), impl_->contexts, impl_->shared);
    net::co_spawn(ioc, impl_->listener->Run(), net::detached);
    return {};
  }
  return Fail("listen tcp " + shown + ": " + last_error);
}

std::string Server::Address() const { return impl_->bound; }

void Server::Run() {
  auto run = [](net::io_context& ioc) {
    // The thread's log lines are written together, at the latest before the
    // loop waits again.
    log::LineBatch lines([&ioc] { net::post(ioc, [] { log::FlushLines(); }); });
    // A handler that throws (out of memory) ends its connection, never the process.
    while (true) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        log::Root().Error("http server", {{"err", e.what()}});
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl_->contexts.size(); ++i) threads.emplace_back([&, i] { run(*impl_->contexts[i]); });
  run(*impl_->contexts.front());
  for (auto& t : threads) t.join();
}

void Server::Shutdown(std::chrono::milliseconds grace) {
  auto& shared = impl_->shared;
  if (shared.draining.exchange(true)) return;
  if (impl_->listener) {
    net::post(*impl_->contexts.front(), [l = impl_->listener] { l->Close(); });
  }
  for (size_t i = 0; i < impl_->contexts.size(); ++i) {
    net::post(*impl_->contexts[i], [&shared, i] {
      for (Session* s : std::vector<Session*>(shared.sessions[i].begin(), shared.sessions[i].end())) s->CloseIfIdle();
    });
  }
  auto deadline = Clock::now() + grace;
  while (shared.open.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Server::Stop() {
  if (impl_->stopped.exchange(true)) return;
  for (auto& g : impl_->guards) g.reset();
  for (auto& c : impl_->contexts) c->stop();
}

size_t Server::Threads() const { return impl_->contexts.size(); }

size_t Server::Connections() const { return impl_->shared.open.load(); }

vg::Executor Server::Executor(size_t i) const { return impl_->contexts[i % impl_->contexts.size()]->get_executor(); }

void Server::OnServed(std::function<void(const Served&)> fn) { impl_->shared.on_served = std::move(fn); }

}  // namespace vg::http
