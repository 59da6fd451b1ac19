/*
 * Hands out one shared etcd lease and replaces it as it ages. The mutex guards the shared state
 * and is released while the grant is awaited.
 */
#include "idempotency/record_lease.hpp"

#include <algorithm>

namespace vg::idempotency {

RecordLease::RecordLease(const tasks::EtcdClient& etcd, std::chrono::seconds ttl)
    : etcd_(etcd),
      ttl_(std::max(ttl, std::chrono::seconds(1))),
      window_(std::clamp(ttl_ / 10, std::chrono::seconds(1), std::chrono::seconds(60))) {}

vg::Awaitable<Result<std::string>> RecordLease::Current() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    const auto age = now - granted_;
    // With a TTL of 100 s the window is 10 s and the grant 120 s: below age 20 s, over 100 s
    // remain.
    if (!lease_.empty() && (age < window_ || (granting_ && age < 2 * window_))) co_return lease_;
    granting_ = true;
  }
  auto granted = co_await etcd_.Grant(ttl_ + 2 * window_);
  std::lock_guard lock(mu_);
  granting_ = false;
  if (!granted) co_return std::unexpected(granted.error());
  // Without a usable old lease grants can overlap; one begun earlier must not replace a newer one.
  if (now >= granted_) {
    lease_ = *granted;
    granted_ = now;
  }
  co_return *granted;
}

void RecordLease::Forget(const std::string& lease) {
  std::lock_guard lock(mu_);
  if (lease_ == lease) lease_.clear();
}

}  // namespace vg::idempotency
