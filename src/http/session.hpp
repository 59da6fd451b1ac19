#pragma once
// A connection, served by one coroutine on its I/O thread: the read loop, the
// time limits of its reads and writes, and the answer of each request.
//
// Per request, the path from the read to the written answer is kept to as
// few coroutine frames as it can be: every frame is allocated and freed once
// per request, and Asio's per-thread cache recycles freed frames only up to
// about 1 kB (two of them), so a frame more is a malloc and a free more on
// the forwarding path, and a frame over 1 kB is one of glibc's slow ones
// (bench/notes, "Coroutine frames"). So the request and what the dispatcher
// routed are members, the read is one coroutine (ReadRequest), the
// dispatcher's Act awaits the action, and the answer is written by Run's own
// frame, which lives as long as the connection: AnswerWriter::Rest is awaited
// only when the socket does not take the answer at once.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/async.hpp"
#include "http/answer_writer.hpp"
#include "http/client_counts.hpp"
#include "http/dispatch.hpp"
#include "http/event_stream.hpp"
#include "http/request_body.hpp"
#include "http/server_state.hpp"

namespace vg::http {

// Bytes a connection reads for the start of each request: most requests
// (heads of a few hundred bytes, small forms) arrive whole in one read.
constexpr size_t kFirstRead = 1024;

// The time limit of a read or write is a deadline kept in the session and
// checked by one timer that is armed lazily: moving the deadline later is a
// store, and the timer, when it fires before the deadline, waits again for
// the rest. (A timer set and cancelled around every operation would cost two
// more completions per request.) Only a deadline earlier than the armed wait
// arms the timer again. When the deadline has passed, the socket is closed
// and the pending operation ends with an error.
class Session : public std::enable_shared_from_this<Session>, private WriteDeadline {
 public:
  Session(TcpSocket&& socket, Shared& shared, size_t thread, const ClientKey& client);
  ~Session();

  vg::Awaitable<void> Run();

  // Stopping: a connection waiting for its next request closes now; one
  // serving a request closes after its answer.
  void CloseIfIdle() {
    if (stream_) return StopStream();
    if (!busy_) Close();
  }

  // Makes room at the cap: closes the thread's longest-idle connection, if
  // it has waited long enough. On that thread.
  static void CloseLongestIdle(Shared& shared, size_t thread);

 private:
  // How a request's read ended.
  enum class Read {
    Whole,    // request_ holds it
    Refused,  // routed_->reply holds the refusal; the connection ends after it
    Ended,    // nothing to answer
  };

  void ExpiresAfter(Clock::duration d) { ExpiresAt(Clock::now() + d); }
  void ExpiresAt(Clock::time_point t) {
    deadline_ = t;
    if (t < armed_ && !closed_) WaitForDeadline();  // none armed, or a later one
  }
  void ExpiresNever() { deadline_ = Clock::time_point::max(); }
  void WaitForDeadline();
  void OnTimer(boost::system::error_code ec, uint32_t wait);

  // The write that starts now may go on while it makes progress: each part
  // the socket takes gives it write_timeout more, up to its whole bound.
  void WriteStarted() override;
  void WriteProgressed() override;
  void WriteEnded() override { ExpiresNever(); }

  void EnterIdle(Clock::time_point since);
  void LeaveIdle();

  vg::Awaitable<bool> WaitForRequest(bool answered);
  void ParseFirst(boost::beast::http::request_parser<GrowingStringBody>& parser, boost::system::error_code& ec);
  vg::Awaitable<Read> ReadRequest();
  Read ReadFailed(boost::system::error_code ec);
  Read Refuse(int status);
  vg::Awaitable<void> Drain();
  // An answer that is an event stream (event_stream.hpp), written until it
  // ends; the connection is not used again after it.
  vg::Awaitable<void> ServeStream(Reply& reply);
  void StopStream();
  void Close();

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
  boost::beast::flat_buffer buffer_;
  // The first bytes of each request (most requests fit whole).
  std::array<char, kFirstRead> first_;
  size_t first_size_ = 0;
  // The request being read, and then served (emptied after each answer).
  std::optional<boost::beast::http::request_parser<GrowingStringBody>> parser_;
  Request request_;
  std::optional<Dispatcher::Routed> routed_;
  Clock::time_point started_{};  // when request_ was read whole
  bool keep_alive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
  AnswerWriter writer_{socket_, *this};
  std::shared_ptr<EventStream> stream_;  // while an event stream is served
};

}  // namespace vg::http
