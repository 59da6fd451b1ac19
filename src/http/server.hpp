#pragma once
// The HTTP/1.1 server: one listener and one coroutine per connection, on a
// fixed set of I/O threads that each run their own io_context (connections
// are handed to them in turn). Requests on a connection are answered in
// order (keep-alive and pipelining). Actions run on the connection's thread
// and await what they need (the node, etcd, the blocking pool) without
// holding it, so a slow node never stops answers that do not need it.
// Beast stays inside the server's own files.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/dispatch.hpp"
#include "http/tls_files.hpp"

namespace vg::http {

struct ServerOptions {
  std::string address;  // empty: all interfaces
  uint16_t port = 8080;
  int io_threads = 2;
  uint64_t max_memory = 64 << 20;     // body limit; larger bodies get 413
  int64_t timeout_seconds = 0;        // ServerTimeOut: bound of every read and write; 0: the limits below
  uint32_t header_limit = 64 * 1024;  // larger request heads get 431
  // Open connections at most. At the cap, a new connection is made room for
  // by closing the one that has waited longest for a request (1 s at least);
  // while none has, new ones wait in the kernel's backlog.
  size_t max_connections = 10000;
  // Open connections of one client address at most; a new one beyond it is
  // closed at once. No lower than max_connections: no cap of its own.
  size_t max_connections_per_client = 10000;
  // The first request's head must arrive whole within this time of the
  // accept, a later one within this time of its first byte. A body read that
  // brings nothing for this long ends the connection too.
  std::chrono::seconds read_header_timeout{10};
  // A kept-alive connection without a new request closes after this time.
  std::chrono::seconds idle_timeout{120};
  // A body must arrive whole within its size at this many bytes per second
  // (a chunked one: what came so far), plus read_header_timeout.
  uint64_t min_body_rate = 1024;
  // An answer whose write makes no progress for this long ends the connection.
  std::chrono::seconds write_timeout{60};
  // Whether Served carries the request target (kept only for the access log).
  bool served_target = false;
  // HTTPS when tls.cert is set: the files are read again by ReloadTls.
  TlsFiles tls;
  // RateLimitPerClient: requests a second of one client address (in bursts of
  // as many), past which a request is answered 429; 0: no limit. At most
  // rate_clients addresses are kept.
  uint32_t rate_per_client = 0;
  size_t rate_clients = 65536;
};

// What the server reports after each answer (the access log and metrics).
struct Served {
  std::string_view method;
  std::string_view target;  // in origin form, query included (as received when refused); empty unless served_target
  std::string_view route;   // the route's path in the table; empty: none answered
  std::string_view key;     // the API key's name (valid for the process); empty: none
  int status = 0;
  uint64_t bytes = 0;  // body bytes of the answer
  std::chrono::steady_clock::duration took{};
};

class Server {
 public:
  Server(const Dispatcher& dispatcher, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. Fails with the address and the system's message.
  [[nodiscard]] Result<void> Listen();
  // The address actually listened on, as "host:port".
  std::string Address() const;
  // Serves until Stop() (in the service: until the process ends).
  void Run();
  // Stops accepting, closes idle connections and lets the answers in flight
  // be written: returns when they are, or after `grace`. The I/O threads go
  // on until Stop(). Called from another thread than the I/O threads.
  void Shutdown(std::chrono::milliseconds grace);
  // Ends Run() at once.
  void Stop();
  // TLS: loads the certificate and key again for new handshakes (`forced`:
  // now; else only when a file changed); a pair that does not load is logged
  // and the one in force stays. Any thread.
  void ReloadTls(bool forced);
  // I/O threads (fixed at construction).
  size_t Threads() const;
  // Connections open now.
  size_t Connections() const;
  // The executor of I/O thread i (services that run calls from other threads).
  vg::Executor Executor(size_t i = 0) const;
  // Called on the connection's thread after each answer; set before Run().
  void OnServed(std::function<void(const Served&)> fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vg::http
