#pragma once
// Open connections per client address, for the server's per-client cap. The
// listener counts a connection in at its accept and the connection's own I/O
// thread counts it out when it ends, so the table is locked; with a cap no
// lower than the server's own, it is off and costs nothing.
#include <array>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace vg::http {

// A client address: its IPv6 bytes, IPv4 as the mapped IPv6 address.
using ClientKey = std::array<unsigned char, 16>;

class ClientCounts {
 public:
  // Off until Configure; before the server accepts, never after.
  void Configure(size_t per_client, size_t total) {
    cap_ = per_client;
    on_ = per_client < total;
  }
  // False when the client has `per_client` connections already; counted in otherwise.
  [[nodiscard]] bool Enter(const ClientKey& client);
  // The end of a connection that Enter counted in.
  void Leave(const ClientKey& client);
  // Addresses with a connection open (tests).
  size_t Clients();

 private:
  struct Hash {
    size_t operator()(const ClientKey& k) const;
  };
  size_t cap_ = 0;
  bool on_ = false;
  std::mutex mu_;
  std::unordered_map<ClientKey, size_t, Hash> open_;  // an entry per address with a connection: bounded by them
};

}  // namespace vg::http
