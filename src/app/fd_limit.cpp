/*
 * Works out how many client connections the descriptor limit can carry. The soft limit is raised
 * first, the service's own needs are summed, and FitConnections caps the configured maximum to
 * what remains.
 */
#include "app/fd_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace vg::app {

namespace {

constexpr uint64_t kAdminConnections = 64;  // the admin listener's cap (main.cpp)
constexpr uint64_t kRemoteOperations = 64;  // the deployment pools' slots at once
constexpr uint64_t kMargin = 64;

}  // namespace

std::optional<uint64_t> RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    // If raising fails, lim keeps the old soft limit, which is still the one in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(lim.rlim_cur);
}

uint64_t ReservedDescriptors(const DescriptorNeeds& n) {
  // Negative counts become 0 and threads at least 1 before the unsigned casts. The defaults give
  // 256 * 2 * 2 = 1024, or 1152 with the two fixed reserves.
  const auto pools = static_cast<uint64_t>(std::max<int64_t>(0, n.pool_connections)) *
                     static_cast<uint64_t>(std::max(1, n.io_threads)) *
                     static_cast<uint64_t>(std::max(0, n.destinations));
  return pools + (n.admin ? kAdminConnections : 0) + kRemoteOperations + kMargin;
}

std::optional<int64_t> FitConnections(int64_t max_connections, uint64_t limit, uint64_t reserved) {
  // Guards against unsigned wrap-around: a limit of 1024 with 1152 reserved leaves 0, hence no
  // value.
  const uint64_t room = limit > reserved ? limit - reserved : 0;
  if (room < kMinClientRoom) return std::nullopt;
  return std::min<int64_t>(max_connections, static_cast<int64_t>(std::min<uint64_t>(room, INT64_MAX)));
}

}  // namespace vg::app
