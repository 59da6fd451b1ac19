#pragma once
// The leases that end the Idempotency-Key records. One lease serves every
// record made within a window (a tenth of the TTL, 1 s to a minute) and is
// granted for the TTL plus two windows, so a record lives at least the TTL and
// at most two windows longer, without one lease per request. One grant at a
// time: while it is under way the others keep the old lease, which still has
// the TTL to live for another window.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <mutex>
#include <string>

#include "base/async.hpp"
#include "base/error.hpp"
#include "tasks/etcd_client.hpp"

namespace vg::idempotency {

class RecordLease {
 public:
  RecordLease(const tasks::EtcdClient& etcd, std::chrono::seconds ttl);

  // The decimal id of a lease that lives at least the TTL from now.
  [[nodiscard]] vg::Awaitable<Result<std::string>> Current();

  // Drops `lease` when it is the current one (etcd does not know it).
  void Forget(const std::string& lease);


 private:
  const tasks::EtcdClient& etcd_;
  const std::chrono::seconds ttl_;
  const std::chrono::seconds window_;
  std::mutex mu_;
  std::string lease_;
  bool granting_ = false;
  std::chrono::steady_clock::time_point granted_{};
};

}  // namespace vg::idempotency
