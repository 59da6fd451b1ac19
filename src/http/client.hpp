#pragma once
// The asynchronous HTTP/1.1 client of the service: node calls and etcd calls
// go through it, on the I/O thread that runs the calling coroutine, without a
// thread waiting for the answer.
//
// Each I/O thread keeps its own keep-alive pool per destination (scheme, host,
// port), bounded in connections; callers beyond the bound wait for a free
// connection in order. A pooled connection that the peer closed is noticed
// before it is used again. A request is sent again on a fresh connection only
// when not one byte of it reached the old one, so a call is never delivered
// twice.
//
// Error texts follow the forms operators know from curl 7.88:
//   "Failed to connect to HOST port PORT after N ms: Couldn't connect to server"
//   "Failed to connect to HOST port PORT after N ms: Timeout was reached"
//                                                   (connect_timeout passed)
//   "Connection timed out after N milliseconds"     (`timeout` passed while connecting)
//   "Operation timed out after N milliseconds with M bytes received"
//   "Operation timed out after N milliseconds with M out of L bytes received"
//   "transfer closed with N bytes remaining to read"
//   "transfer closed with outstanding read data remaining"   (chunked)
//   "Resolving timed out after N milliseconds"      (name lookup past connect_timeout)
//   "Empty reply from server", "Could not resolve host: HOST"
//   "Send failure: ...", "Recv failure: ...", "SSL certificate problem: ..."
// The caller adds its own prefix (the node client: Post "URL": ...).
//
// The request carries exactly: Host, Accept: */*, Content-Type, Content-Length
// and, with credentials in the URL, Authorization: Basic.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async.hpp"

namespace vg::http {

struct ClientOptions {
  // Connections per destination and I/O thread, at most (idle and busy).
  size_t max_connections_per_host = 64;
  // Trusted certificates for https in PEM (a file); empty: the system store.
  std::string ca_file;
};

struct ClientRequest {
  std::string url;  // http:// or https://; user:password@ is sent as Basic authorization
  std::string body;
  std::string_view content_type = "application/json";  // a text the program holds (a literal)
  // The whole call, connecting included; zero: no limit.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{10000};
  // A longer answer body fails the call with "answer larger than N bytes".
  size_t max_answer = size_t{256} << 20;
};

struct ClientAnswer {
  unsigned status = 0;
  std::string body;
};

// What went wrong, for callers that word some failures their own way.
enum class ClientFailure {
  Connect,         // refused, unreachable, name not found
  ConnectTimeout,  // no connection within connect_timeout
  Timeout,         // the whole call passed `timeout`
  TooLarge,        // the answer passed max_answer: "answer larger than N bytes"
  Transfer,        // the connection broke or the answer is malformed
};

struct ClientError {
  ClientFailure kind;
  std::string message;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

// Ends a streamed call (Client::PostLines) from its own thread: a read it
// waits in fails at once, and the call returns.
class StreamCancel {
 public:
  void Cancel() {
    cancelled_ = true;
    if (close_) close_();
  }
  bool cancelled() const { return cancelled_; }

 private:
  friend class Client;
  std::function<void()> close_;
  bool cancelled_ = false;
};

// One Client serves the process: make it at start and share it by reference;
// every I/O thread may call Post at once (each uses its own pools). Options
// are fixed at construction. Pools of a Client live until their io_context
// ends, so a Client must not be made per call.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // POSTs the body and reads the whole answer, whatever its status. Must be
  // awaited on an executor of an io_context run by exactly one thread (an
  // I/O thread of the server, or a test's io_context): the pools live in that
  // io_context and are closed with it. `request` must outlive the call.
  [[nodiscard]] vg::Awaitable<ClientResult<ClientAnswer>> Post(const ClientRequest& request);

  // POSTs the body on a connection of its own (never pooled) and hands each
  // line of a 200 answer's body to `on_line` as it arrives, until the answer
  // ends, `on_line` returns false or `cancel` is used: the answer's status,
  // with no body. `request.timeout` bounds the call until the answer's head
  // is read; the body of a 200 answer has no time limit. A line longer than
  // `max_line` fails the call (TooLarge). Another status's answer is read
  // whole, as Post reads it. Same threading as Post; `cancel` outlives it.
  [[nodiscard]] vg::Awaitable<ClientResult<ClientAnswer>> PostLines(const ClientRequest& request, size_t max_line,
                                                                    std::function<bool(std::string_view)> on_line,
                                                                    StreamCancel& cancel);

  const ClientOptions& options() const { return options_; }

  struct State;  // what the calls of every thread share (TLS set-up, identity)

 private:
  ClientOptions options_;
  std::shared_ptr<State> state_;
};

}  // namespace vg::http
