#pragma once
// The HTTP/1.1 server: a listener and one session per connection on a few I/O
// threads; parsed requests are dispatched on a worker pool and answered in
// order (keep-alive and pipelining). Beast stays inside server.cpp.
#include <cstdint>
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
  size_t max_workers = 256;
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
  // Serves until the process ends.
  void Run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vg::http
