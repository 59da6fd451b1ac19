#include "http/session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "app/log.hpp"
#include "app/strings.hpp"
#include "http/wire.hpp"
#include "metrics/service.hpp"

namespace vg::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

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

// The requests this I/O thread is serving: read, and not yet answered.
thread_local int t_serving = 0;

// Counts a request in t_serving while it lives.
struct Serving {
  Serving() { ++t_serving; }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  ~Serving() { --t_serving; }
};

// What the request logged is out before its answer. When lines wait for the
// flush that the thread's loop runs next, and the thread serves other
// requests, the answer waits for it too: it was posted before, so it runs
// first, and the requests answered in the same turn of the loop share its
// one write. An answer that is the thread's only one has nothing to share
// the write with, and writes the lines itself.
bool WaitForLines() { return t_serving > 1 && log::LinesWaiting(); }

}  // namespace

Session::Session(TcpSocket&& socket, Shared& shared, size_t thread, const ClientKey& client)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      shared_(shared),
      thread_(thread),
      client_(client),
      accepted_(Clock::now()) {}

Session::~Session() {
  LeaveIdle();
  shared_.clients.Leave(client_);
  shared_.sessions[thread_].erase(this);  // also when the frame is dropped at a stop
  shared_.open.fetch_sub(1, std::memory_order_relaxed);
  metrics::ConnectionClosed();
}

vg::Awaitable<void> Session::Run() {
  auto self = shared_from_this();
  shared_.sessions[thread_].insert(this);
  const Dispatcher& dispatcher = shared_.dispatcher;
  try {
    for (bool answered = false; !closed_ && !shared_.draining.load(std::memory_order_relaxed); answered = true) {
      if (!co_await WaitForRequest(answered)) break;
      bool more = false;
      {
        Serving serving;
        busy_ = true;
        const Read read = co_await ReadRequest();
        if (read == Read::Ended) break;
        if (read == Read::Whole) {
          dispatcher.Route(request_, *routed_);
          co_await dispatcher.Act(*routed_);
        }
        // The one write of every answer.
        Reply& reply = *routed_->reply;
        if (reply.stream) {
          co_await ServeStream(reply);
          break;
        }
        const int status = reply.status;
        const uint64_t bytes = reply.file.empty() ? reply.body.size() + PartsSize(reply.parts) : reply.file_size;
        if (WaitForLines()) co_await net::post(socket_.get_executor(), vg::kUseAwaitable);
        const AnswerHead head{version_ == 10 ? 10u : 11u, head_, keep_alive_};
        std::optional<bool> written = writer_.Now(reply, head);
        if (!written) written = co_await writer_.Rest(reply, head);
        if (read == Read::Refused) {
          if (*written) co_await Drain();
          break;
        }
        if (shared_.on_served) {
          std::string_view target = shared_.options.served_target ? routed_->target : std::string_view();
          shared_.on_served(
              Served{request_.method, target, reply.route, status, head_ ? 0 : bytes, Clock::now() - started_});
        }
        routed_.reset();
        request_ = Request{};
        more = *written && keep_alive_ && !shared_.draining.load(std::memory_order_relaxed);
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

void Session::CloseLongestIdle(Shared& shared, size_t thread) {
  Session* s = shared.idle[thread].head;
  if (s && Clock::now() - s->idle_since_ >= kIdleBeforeEviction) s->Close();
}

// Arms the timer for deadline_; a wait pending for a later time is
// cancelled, and its handler, whether it ran yet or not, is stale.
void Session::WaitForDeadline() {
  armed_ = deadline_;
  timer_.expires_at(deadline_);
  timer_.async_wait([weak = weak_from_this(), wait = ++wait_](beast::error_code ec) {
    if (auto self = weak.lock()) self->OnTimer(ec, wait);
  });
}

void Session::OnTimer(beast::error_code ec, uint32_t wait) {
  if (wait != wait_) return;  // replaced by a wait for an earlier deadline
  armed_ = Clock::time_point::max();
  if (ec == net::error::operation_aborted || closed_) return;
  if (deadline_ == Clock::time_point::max()) return;  // no limit now; the next one arms the timer
  if (Clock::now() < deadline_) return WaitForDeadline();
  Close();  // the pending read or write ends with an error
}

void Session::WriteStarted() {
  write_end_ = Clock::now() + shared_.Limit(kWriteLimit);
  WriteProgressed();
}

void Session::WriteProgressed() { ExpiresAt(std::min(write_end_, Clock::now() + shared_.options.write_timeout)); }

// While the connection waits for a request, it is in its thread's idle
// list, where it may be closed to make room.
void Session::EnterIdle(Clock::time_point since) {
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

void Session::LeaveIdle() {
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
vg::Awaitable<bool> Session::WaitForRequest(bool answered) {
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
void Session::ParseFirst(bhttp::request_parser<GrowingStringBody>& parser, beast::error_code& ec) {
  net::const_buffer in(first_.data(), std::exchange(first_size_, 0));
  if (in.size() == 0) return;
  size_t used = parser.put(in, ec);  // may take the start line and still need more
  if (ec == bhttp::error::need_more) ec = {};
  if (ec) return;
  in += used;
  if (in.size() > 0) buffer_.commit(net::buffer_copy(buffer_.prepare(in.size()), in));
}

// Reads one request whole into request_, or the refusal of one we cannot serve.
vg::Awaitable<Session::Read> Session::ReadRequest() {
  const auto& o = shared_.options;
  auto& parser = parser_.emplace();
  parser.header_limit(o.header_limit);
  parser.body_limit(o.max_memory);
  beast::error_code ec;

  ParseFirst(parser, ec);
  if (ec) co_return ReadFailed(ec);
  if (!parser.is_header_done()) {
    // The first head counts from the accept (WaitForRequest set that), a later one from its first byte.
    if (served_) ExpiresAfter(shared_.Limit(o.read_header_timeout));
    co_await bhttp::async_read_header(socket_, buffer_, parser, net::redirect_error(vg::kUseAwaitable, ec));
    if (ec) co_return ReadFailed(ec);
  }

  version_ = parser.get().version();
  head_ = parser.get().method() == bhttp::verb::head;
  const wire::Framing framing = wire::RequestFraming(parser.get());
  if (framing == wire::Framing::Bad) co_return Refuse(400);
  if (framing == wire::Framing::Unknown) co_return Refuse(501);

  if (!parser.is_done() && version_ >= 11 && app::EqualsNoCase(parser.get()[bhttp::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    WriteStarted();
    co_await net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                              net::redirect_error(vg::kUseAwaitable, ec));
    if (ec) co_return Read::Ended;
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
    if (ec) co_return ReadFailed(ec);
  }
  ExpiresNever();  // the action may take long; no read or write is pending meanwhile

  started_ = Clock::now();
  keep_alive_ = parser.get().keep_alive();
  request_ = wire::TakeRequest(parser.get());
  parser_.reset();
  if (shared_.draining.load(std::memory_order_relaxed)) keep_alive_ = false;
  routed_.emplace();
  co_return Read::Whole;
}

// A read that failed: the refusal of a request we cannot serve, or the end.
Session::Read Session::ReadFailed(beast::error_code ec) {
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == beast::error::timeout ||
      ec == net::error::eof || ec == net::error::connection_reset || ec == net::error::operation_aborted ||
      ec == net::error::bad_descriptor || closed_) {
    return Read::Ended;
  }
  head_ = false;
  const int status = wire::RefusalStatus(ec);
  if (status == 0) return Read::Ended;
  return Refuse(status);
}

// The answer after which nothing more on the connection is served.
Session::Read Session::Refuse(int status) {
  keep_alive_ = false;
  routed_.emplace();
  routed_->reply = PlainStatus(status, wire::RefusalText(status));
  return Read::Refused;
}

// Stops sending, then reads and drops what the client still sends (bounded),
// so closing does not reset the connection before the client read the answer.
vg::Awaitable<void> Session::Drain() {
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

vg::Awaitable<void> Session::ServeStream(Reply& reply) {
  stream_ = std::move(reply.stream);
  const int status = reply.status;
  const std::string_view route = reply.route;  // the table's
  const std::string method = request_.method;
  std::string head = AnswerWriter::StreamHead(reply, AnswerHead{version_ == 10 ? 10u : 11u, head_, false});
  // What the request held is not kept for the stream's life.
  routed_.reset();
  request_ = Request{};
  buffer_.clear();
  buffer_.shrink_to_fit();
  if (head_) stream_->Close();
  if (shared_.draining.load(std::memory_order_relaxed)) stream_->Shutdown();
  log::FlushLines();
  co_await stream_->Serve(socket_, *this, std::move(head));
  if (shared_.on_served) shared_.on_served(Served{method, {}, route, status, 0, Clock::now() - started_});
  stream_.reset();
}

void Session::StopStream() { stream_->Shutdown(); }

void Session::Close() {
  if (closed_) return;
  closed_ = true;
  LeaveIdle();
  timer_.cancel();
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

}  // namespace vg::http
