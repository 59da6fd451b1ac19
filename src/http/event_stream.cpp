#include "http/event_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <boost/beast/core/stream_traits.hpp>
#include <type_traits>
#include <utility>

#include "http/answer_writer.hpp"
#include "http/context.hpp"
#include "http/tls_context.hpp"
#include "metrics/service.hpp"

namespace vg::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;

constexpr std::string_view kHeartbeat = ":\n\n";
constexpr std::string_view kShutdown = "event: shutdown\ndata: {}\n\n";

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  for (char c : value)
    if (c != '\n' && c != '\r') out += c;
  out += '\n';
}

struct Families {
  metrics::Family& open;
  metrics::Family& sent;
  metrics::Family& dropped;
};

Families& F() {
  static Families f{
      metrics::Service().Add("vgate_event_subscribers", "Event stream subscribers connected, by stream.",
                             metrics::Type::Gauge, {"stream"}),
      metrics::Service().Add("vgate_events_sent_total", "Events handed to subscribers' sockets, by stream.",
                             metrics::Type::Counter, {"stream"}),
      metrics::Service().Add("vgate_event_subscribers_dropped_total",
                             "Subscribers closed because they fell behind (a full queue), by stream.",
                             metrics::Type::Counter, {"stream"}),
  };
  return f;
}

}  // namespace

std::string EventStream::Format(std::string_view id, std::string_view event, std::string_view data) {
  std::string out;
  out.reserve(data.size() + id.size() + event.size() + 24);
  if (!id.empty()) AppendField(out, "id", id);
  if (!event.empty()) AppendField(out, "event", event);
  // Every line of the data is a data line of its own (CR LF, CR and LF all end a line).
  size_t start = 0;
  while (true) {
    size_t end = data.find_first_of("\r\n", start);
    out += "data: ";
    out.append(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n' ? 2 : 1);
    if (start >= data.size()) break;
  }
  out += '\n';
  return out;
}

EventStream::EventStream(EventStreamOptions options, Counters counters)
    : options_(std::move(options)), counters_(std::move(counters)) {
  counters_.open.Add();
}

EventStream::~EventStream() {
  counters_.open.Sub();
  counters_.count->fetch_sub(1, std::memory_order_relaxed);
}

EventStream::Sent EventStream::Send(Bytes event, std::string_view id) {
  std::lock_guard lock(mu_);
  if (closing_ || ended_.load(std::memory_order_relaxed)) return Sent::Closed;
  if (queue_.size() >= options_.queue) {
    // Dropped: what waits is thrown away (the client resumes from what it
    // was handed), and the overflow event, if any, is all that is left.
    queue_.clear();
    queue_.shrink_to_fit();
    closing_ = true;
    overflowed_.store(true, std::memory_order_relaxed);
    counters_.dropped.Inc();
    if (options_.overflow) final_ = options_.overflow(last_id_);
    // The writer is stuck in a write the client does not read: that write
    // is cancelled (and the final event not sent after half an event).
    if (!waiting_ && executor_) {
      net::post(*executor_, [self = shared_from_this()] {
        if (self->socket_ && !self->ended_.load(std::memory_order_relaxed)) {
          boost::system::error_code ec;
          self->socket_->cancel(ec);
        }
      });
    }
    Wake();
    return Sent::Full;
  }
  queue_.push_back(Item{std::move(event), std::string(id)});
  Wake();
  return Sent::Queued;
}

void EventStream::Close(std::string final_event) {
  std::lock_guard lock(mu_);
  if (closing_) return;
  closing_ = true;
  final_ = std::move(final_event);
  Wake();
}

void EventStream::Shutdown() { Close(std::string(kShutdown)); }

size_t EventStream::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

std::string EventStream::LastId() const {
  std::lock_guard lock(mu_);
  return last_id_;
}

void EventStream::OnClosed(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!ended_.load(std::memory_order_relaxed)) {
      on_closed_ = std::move(fn);
      return;
    }
  }
  if (fn) fn();
}

// Under mu_: the writer, when it waits, is told once.
void EventStream::Wake() {
  if (!waiting_ || woken_ || !executor_) return;
  woken_ = true;
  net::post(*executor_, [self = shared_from_this()] {
    if (self->timer_) self->timer_->cancel();
  });
}

// One read stays pending while the stream lives: its end (EOF, a reset) is
// how a client that went away is noticed between events.
template <class Stream>
void EventStream::ReadUntilGone(Stream& stream) {
  stream.async_read_some(net::buffer(sink_),
                         [self = shared_from_this(), &stream](boost::system::error_code ec, size_t) {
                           if (self->ended_.load(std::memory_order_relaxed)) return;  // the stream may be gone
                           if (!ec) return self->ReadUntilGone(stream);
                           self->gone_ = true;
                           if (self->timer_) self->timer_->cancel();
                         });
}

template <class Stream>
vg::Awaitable<void> EventStream::Serve(Stream& socket, WriteDeadline& deadline, std::string head) {
  // Ended runs when the frame goes, also when the I/O context is destroyed
  // with the frame suspended in it.
  struct Leave {
    EventStream* s;
    ~Leave() { s->Ended(); }
  } leave{this};
  SteadyTimer timer(socket.get_executor());
  TcpSocket& tcp = beast::get_lowest_layer(socket);
  socket_ = &tcp;
  timer_ = &timer;
  {
    std::lock_guard lock(mu_);
    executor_.emplace(socket.get_executor());
  }
  if (options_.retry.count() > 0) head += "retry: " + std::to_string(options_.retry.count()) + "\n\n";
  boost::system::error_code ec;
  std::vector<Item> batch;
  std::vector<net::const_buffer> out;
  deadline.WriteStarted();
  co_await net::async_write(socket, net::buffer(head), net::redirect_error(vg::kUseAwaitable, ec));
  deadline.WriteEnded();
  if (!ec) ReadUntilGone(socket);
  while (!ec && !gone_) {
    std::string final_event;
    bool closing = false, overflowed = false;
    {
      std::lock_guard lock(mu_);
      batch.swap(queue_);
      woken_ = false;
      closing = closing_;
      overflowed = overflowed_.load(std::memory_order_relaxed);
      // The final event goes after the last batch: taken only once none is left.
      if (closing && batch.empty()) final_event = std::move(final_);
      if (!batch.empty()) last_id_ = batch.back().id;
      waiting_ = batch.empty() && !closing;
    }
    if (!batch.empty()) {
      out.clear();
      for (const auto& item : batch) out.push_back(net::buffer(*item.bytes));
      deadline.WriteStarted();
      co_await net::async_write(socket, out, net::redirect_error(vg::kUseAwaitable, ec));
      deadline.WriteEnded();
      counters_.sent.Inc(batch.size());
      batch.clear();
      continue;
    }
    if (closing) {
      if (final_event.empty()) break;
      if (overflowed) {
        // The socket did not take what came before; the last word is sent
        // only if it takes it now. Over TLS the write was cut within a record:
        // nothing more can be sent on it.
        if constexpr (std::is_same_v<Stream, TcpSocket>) {
          if (!tcp.non_blocking()) tcp.non_blocking(true, ec);
          (void)tcp.write_some(net::buffer(final_event), ec);  // not taken: dropped without it
        }
      } else {
        deadline.WriteStarted();
        co_await net::async_write(socket, net::buffer(final_event), net::redirect_error(vg::kUseAwaitable, ec));
      }
      break;
    }
    timer_->expires_after(options_.heartbeat);
    boost::system::error_code waited;
    co_await timer_->async_wait(net::redirect_error(vg::kUseAwaitable, waited));
    if (!waited) {  // the heartbeat's time, not a wake-up
      {
        std::lock_guard lock(mu_);
        waiting_ = false;
      }
      deadline.WriteStarted();
      co_await net::async_write(socket, net::buffer(kHeartbeat), net::redirect_error(vg::kUseAwaitable, ec));
      deadline.WriteEnded();
    }
  }
}

template vg::Awaitable<void> EventStream::Serve(TcpSocket&, WriteDeadline&, std::string);
template vg::Awaitable<void> EventStream::Serve(TlsStream&, WriteDeadline&, std::string);

void EventStream::Ended() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    executor_.reset();
    ended_.store(true, std::memory_order_release);
    closing_ = true;
    waiting_ = false;
    queue_.clear();
    fn = std::move(on_closed_);
  }
  timer_ = nullptr;
  socket_ = nullptr;
  if (fn) fn();
}

EventStreams::EventStreams(size_t max_subscribers)
    : max_(max_subscribers), count_(std::make_shared<std::atomic<size_t>>(0)) {}

std::shared_ptr<EventStream> EventStreams::Open(std::string_view name, EventStreamOptions options) {
  if (count_->fetch_add(1, std::memory_order_relaxed) >= max_) {
    count_->fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  EventStream::Counters c{F().open.GaugeWith({name}), F().sent.CounterWith({name}), F().dropped.CounterWith({name}),
                          count_};
  return std::make_shared<EventStream>(std::move(options), std::move(c));
}

Answer StreamAnswer(std::shared_ptr<EventStream> stream) {
  Answer a;
  a.content_type = "text/event-stream";
  a.stream = std::move(stream);
  return a;
}

Answer TooManySubscribers(size_t max) {
  Answer a;
  a.status = 429;
  a.content_type = "application/problem+json";
  a.headers.emplace_back("Retry-After", "5");
  a.body = "{\"type\":\"about:blank\",\"title\":\"Too Many Requests\",\"status\":429,\"detail\":\"" +
           std::to_string(max) + " event stream subscribers are connected (MaxSubscribers); try again later.\"}";
  return a;
}

std::string LastEventId(const Context& ctx) { return ctx.Header("Last-Event-ID"); }

}  // namespace vg::http
