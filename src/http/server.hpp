#pragma once
// The HTTP/1.1 server: a listener and one session per connection on a few I/O
// threads; requests on a connection are answered in order (keep-alive and
// pipelining). Actions run on the same threads, and the server adds threads
// while actions are running so that a slow action never stops the others.
// Beast stays inside server.cpp.
#include <cstdint>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "http/dispatch.hpp"

namespace vg::http {

struct ServerOptions {
  std::string address;            // empty: all interfaces
  uint16_t port = 8080;
  int io_threads = 2;
  uint64_t max_memory = 64 << 20;  // body limit; larger bodies get 413
  int64_t timeout_seconds = 0;     // read/write time-out; 0: only a generous idle limit
  uint32_t header_limit = 64 * 1024;  // larger request heads get 431
  size_t max_threads = 256;     // I/O threads plus those held by running actions
  std::chrono::milliseconds thread_idle{30000};  // an added thread ends after this long without work
};

class Server {
 public:
  Server(const Dispatcher& dispatcher, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. Fails with the address and the system's message.
  Result<void> Listen();
  // The address actually listened on, as "host:port".
  std::string Address() const;
  // Serves until Stop() (in the service: until the process ends).
  void Run();
  // Ends Run() and waits for the threads that served actions (tests).
  void Stop();
  // Threads running now: the I/O threads plus those added for long actions.
  size_t Threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vg::http
