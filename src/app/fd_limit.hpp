#pragma once
// Descriptors for client connections: what the process's limit leaves once
// the pools to the node and etcd and the rest of the service have theirs.
// Client sockets beyond that would take the descriptors that node calls need
// (they then fail with "Couldn't connect").
#include <cstdint>
#include <optional>

namespace vg::app {

// Raises the soft RLIMIT_NOFILE to the hard one; returns the soft limit in
// force afterwards (nothing when unlimited or unreadable).
std::optional<uint64_t> RaiseDescriptorLimit();

struct DescriptorNeeds {
  int64_t pool_connections = 256;  // PoolConnections, per I/O thread and destination
  int io_threads = 2;              // threads that keep pools (the admin listener's included)
  int destinations = 2;            // the node and etcd
  bool admin = false;              // the admin listener and its connections
};

// Descriptors kept for everything but client connections: the pools, the
// admin listener's connections, the remote operations (SSH sessions and
// SFTP files), and a margin for listeners, the event loops, the log and
// etcd's watch.
uint64_t ReservedDescriptors(const DescriptorNeeds& needs);

// MaxConnections that fits `limit`: `max_connections` when it does, else
// what is left after `reserved`. Nothing when the limit leaves fewer than
// kMinClientRoom: then no lower cap helps the pools more than it starves the
// clients, and accept's back-off (src/http/server.cpp) is what remains.
inline constexpr uint64_t kMinClientRoom = 64;
std::optional<int64_t> FitConnections(int64_t max_connections, uint64_t limit, uint64_t reserved);

}  // namespace vg::app
