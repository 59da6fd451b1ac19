#pragma once
// A Server-Sent Events answer (text/event-stream): one long answer that a
// producer feeds with events while the connection lives. The action makes
// the stream (EventStreams::Open), hands it to its producer and answers with
// StreamAnswer; the server writes the head, then whatever is queued, on the
// connection's own thread.
//
// Producers may be on any thread: Send and Close take the stream's lock,
// queue, and post one wake-up to the connection's thread when its writer
// waits. The queue is bounded: a subscriber that does not read fills its
// socket, then its queue, and is then dropped (after the overflow event when
// the socket still takes it), never buffered without end. No thread and no
// buffer is held by a waiting subscriber: its writer is a coroutine parked
// on a timer (the heartbeat) and its socket has one read pending, which
// tells when the client went away.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.hpp"
#include "http/answer.hpp"
#include "metrics/registry.hpp"

namespace vg::http {

class WriteDeadline;

struct EventStreamOptions {
  // Events waiting for the socket at most; one more drops the subscriber.
  size_t queue = 64;
  // A comment line is written after this long without an event, so that
  // proxies keep the connection and a client that went away is noticed.
  std::chrono::milliseconds heartbeat{15000};
  // The final event of a subscriber dropped for a full queue, given the id
  // of the last event it was handed (empty: none yet); formatted as Format
  // does. Empty, or an empty result: dropped without one.
  std::function<std::string(std::string_view last_id)> overflow;
  // The client's reconnection delay (the `retry:` field), sent first; 0: none.
  std::chrono::milliseconds retry{0};
};

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  enum class Sent { Queued, Full, Closed };

  // One event's bytes: `id:`, `event:` (each left out when empty) and one
  // `data:` line per line of `data`, then the blank line. Line breaks in
  // `id` and `event` are dropped: they would end the field.
  static std::string Format(std::string_view id, std::string_view event, std::string_view data);
  static Bytes Share(std::string_view id, std::string_view event, std::string_view data) {
    return std::make_shared<const std::string>(Format(id, event, data));
  }

  // Queues an event. Full: the queue was full, and the subscriber is being
  // dropped (its overflow event is sent when the socket takes it); Closed:
  // the stream had ended. Any thread.
  Sent Send(std::string_view id, std::string_view event, std::string_view data) {
    return Send(Share(id, event, data), id);
  }
  // The same event's bytes shared by many subscribers; `id` as in the bytes.
  Sent Send(Bytes event, std::string_view id);
  // Ends the stream after what is queued, and after `final_event` (bytes as
  // Format gives them; empty: none). Any thread; later calls do nothing.
  void Close(std::string final_event = {});
  void Close(std::string_view event, std::string_view data) { Close(Format({}, event, data)); }
  // Called once, on the connection's thread, when the stream has ended for
  // any reason (closed, client gone, dropped, the gateway stopping); at once
  // when it has ended already. Producers forget the stream there.
  void OnClosed(std::function<void()> fn);
  bool closed() const { return ended_.load(std::memory_order_acquire); }
  // Events waiting for the socket now.
  size_t Queued() const;
  // The id of the last event handed to the socket (empty: none).
  std::string LastId() const;
  // Whether the stream was dropped for a full queue.
  bool overflowed() const { return overflowed_.load(std::memory_order_relaxed); }

  // The server's side: writes the head and the events on `socket` until the
  // stream ends. On the connection's thread; once.
  vg::Awaitable<void> Serve(TcpSocket& socket, WriteDeadline& deadline, std::string head);
  // The gateway stops: the final `event: shutdown` and the end.
  void Shutdown();

  struct Counters {  // the metrics of one stream name
    metrics::Gauge open;
    metrics::Counter sent;
    metrics::Counter dropped;
    std::shared_ptr<std::atomic<size_t>> count;  // of EventStreams, for its cap
  };
  EventStream(EventStreamOptions options, Counters counters);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

 private:
  struct Item {
    Bytes bytes;
    std::string id;
  };
  void Wake();  // under mu_
  void ReadUntilGone(TcpSocket& socket);
  void Ended();

  const EventStreamOptions options_;
  Counters counters_;
  mutable std::mutex mu_;
  std::vector<Item> queue_;
  std::string final_;
  std::string last_id_;
  bool closing_ = false;
  bool waiting_ = false;  // the writer waits on its timer
  bool woken_ = false;    // a wake-up is posted and not yet taken
  std::optional<Executor> executor_;
  std::optional<SteadyTimer> timer_;  // the connection's thread only, as socket_
  TcpSocket* socket_ = nullptr;       // while Serve runs
  std::function<void()> on_closed_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> overflowed_{false};
  bool gone_ = false;  // the client went away (connection's thread)
  char sink_[16];      // what a client sends on a stream is read and dropped
};

// The streams of one gateway and their cap (MaxSubscribers).
class EventStreams {
 public:
  explicit EventStreams(size_t max_subscribers);
  // A new stream, counted under `name` (a metrics label: a fixed word), or
  // nullptr when max_subscribers streams are open.
  std::shared_ptr<EventStream> Open(std::string_view name, EventStreamOptions options = {});
  size_t open() const { return count_->load(std::memory_order_relaxed); }
  size_t max() const { return max_; }

 private:
  const size_t max_;
  std::shared_ptr<std::atomic<size_t>> count_;
};

// The answer of an action that streams: 200 text/event-stream, fed by `stream`.
Answer StreamAnswer(std::shared_ptr<EventStream> stream);
// 429 application/problem+json with Retry-After: no room for a subscriber.
Answer TooManySubscribers(size_t max);
// The id the client saw last (the Last-Event-ID header; EventSource sends it
// when it reconnects). Empty when absent.
std::string LastEventId(const struct Context& ctx);

}  // namespace vg::http
