#pragma once
// A small HTTP/1.1 server for the simulated node: one I/O thread, keep-alive,
// a bounded body, an idle time-out and a cap on open connections. Each POST
// body is handed to the handler, whose text is the answer body.
#include <cstddef>
#include <functional>
#include <string>

namespace vg::devnode {

struct ServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 8801;
  std::size_t max_body = 1 << 20;  // a hex transaction is at most ~200 KB
  // More are closed at once. Above what a gateway's default pool opens to one
  // node (256 per I/O thread, 2 threads), with room for a second gateway's share.
  std::size_t max_connections = 1024;
  int idle_seconds = 60;  // a silent connection is closed
};

using BodyHandler = std::function<std::string(const std::string& body)>;

// Serves until the process ends. Returns an error text when the address
// cannot be bound (empty otherwise, which never happens in practice).
std::string Serve(const ServerOptions& opt, BodyHandler handler);

}  // namespace vg::devnode
