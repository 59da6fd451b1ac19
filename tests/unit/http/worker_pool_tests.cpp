#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include "http/worker_pool.hpp"

using namespace std::chrono_literals;

// Jobs that block (a hung node) must not keep other jobs from running.
TEST(WorkerPool, BlockedJobsDoNotStallOthers) {
  vg::http::WorkerPool pool({.min_threads = 1, .max_threads = 16, .max_queue = 64, .idle = 200ms});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  constexpr int kBlocked = 8;
  std::latch started(kBlocked);
  for (int i = 0; i < kBlocked; ++i)
    ASSERT_TRUE(pool.Submit([&started, gate] {
      started.count_down();
      gate.wait_for(10s);
    }));
  std::promise<void> done;
  auto fut = done.get_future();
  ASSERT_TRUE(pool.Submit([&done] { done.set_value(); }));
  EXPECT_EQ(fut.wait_for(5s), std::future_status::ready) << "a free job waited behind blocked ones";
  release.set_value();
  started.wait();
  // Idle threads above the minimum go away.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool.threads() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(WorkerPool, BoundedQueue) {
  vg::http::WorkerPool pool({.min_threads = 1, .max_threads = 1, .max_queue = 2, .idle = 1s});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> running;
  ASSERT_TRUE(pool.Submit([&running, gate] {
    running.set_value();
    gate.wait_for(10s);
  }));
  ASSERT_EQ(running.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pool.Submit([] {}));
  EXPECT_TRUE(pool.Submit([] {}));
  EXPECT_FALSE(pool.Submit([] {})) << "a full queue refuses";
  release.set_value();
}
