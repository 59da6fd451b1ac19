// MaxConnections against the descriptor limit: what the pools and the rest
// keep, and the client connections that the rest leaves.
#include "app/fd_limit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sys/resource.h>

namespace vg::app {
namespace {

TEST(FdLimit, ThePoolsOfEveryThreadAndDestinationAreKept) {
  // 256 per thread and destination, two threads, node and etcd: 1,024, and
  // the remote operations' and the margin's 64 each.
  EXPECT_EQ(ReservedDescriptors({.pool_connections = 256, .io_threads = 2, .destinations = 2}), 1024u + 128u);
  EXPECT_EQ(ReservedDescriptors({.pool_connections = 256, .io_threads = 3, .destinations = 2, .admin = true}),
            1536u + 64u + 128u);
  EXPECT_EQ(ReservedDescriptors({.pool_connections = 8, .io_threads = 2, .destinations = 2}), 32u + 128u);
}

TEST(FdLimit, ConnectionsAreLoweredToWhatTheLimitLeaves) {
  struct Case {
    int64_t max_connections;
    uint64_t limit, reserved;
    std::optional<int64_t> fit;
  } cases[] = {
      {10000, 1024, 1152, std::nullopt},  // the finding's case with the default pools: no room at all
      {10000, 1024, 160, 864},            // lowered
      {10000, 1048576, 1152, 10000},      // fits: kept
      {500, 2000, 1152, 500},             // fits exactly within what is left
      {10000, 1152 + kMinClientRoom, 1152, static_cast<int64_t>(kMinClientRoom)},
      {10000, 1152 + kMinClientRoom - 1, 1152, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitConnections(c.max_connections, c.limit, c.reserved), c.fit)
        << c.max_connections << " " << c.limit << " " << c.reserved;
}

TEST(FdLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 64) GTEST_SKIP() << "no finite hard limit to raise to";
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto raised = RaiseDescriptorLimit();
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  (void)setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(raised, static_cast<uint64_t>(before.rlim_max));
}

}  // namespace
}  // namespace vg::app
