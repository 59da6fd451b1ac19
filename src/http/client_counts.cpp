/*
 * Counts, under a mutex, how many entries each client key has open, up to a cap; a Leave belongs
 * only to an Enter that returned true.
 */
#include "http/client_counts.hpp"

#include <cstdint>
#include <cstring>

namespace vg::http {

size_t ClientCounts::Hash::operator()(const ClientKey& k) const {
  uint64_t a, b;
  std::memcpy(&a, k.data(), 8);
  std::memcpy(&b, k.data() + 8, 8);
  return static_cast<size_t>((a * 0x9e3779b97f4a7c15ULL) ^ b ^ (b >> 29));
}

bool ClientCounts::Enter(const ClientKey& client) {
  if (!on_) return true;
  std::lock_guard lock(mu_);
  size_t& n = open_[client];
  if (n >= cap_) {
    // With a cap of 0 the lookup above has just created this entry, and refused clients would
    // otherwise pile up in the map.
    if (n == 0) open_.erase(client);
    return false;
  }
  ++n;
  return true;
}

void ClientCounts::Leave(const ClientKey& client) {
  if (!on_) return;
  std::lock_guard lock(mu_);
  auto it = open_.find(client);
  if (it == open_.end()) return;
  if (--it->second == 0) open_.erase(it);
}

size_t ClientCounts::Clients() {
  std::lock_guard lock(mu_);
  return open_.size();
}

}  // namespace vg::http
