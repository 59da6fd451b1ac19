// Places of remote operations: a request keeps moving when every place of the
// process is held by stuck operations of other requests, and stops never wait
// behind deployments.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "deploy/background.hpp"
#include "deploy/orchestrate.hpp"

namespace vg::deploy {
namespace {

using namespace std::chrono_literals;

// Operations that hang until opened, as against black-holed targets.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;

  void Hold() {
    std::unique_lock lock(mu);
    ++running;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --running;
  }
  bool WaitRunning(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return running >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// `requests` procedures of `per_request` stuck operations of `kind` each,
// every one on a thread of its own as the procedures run.
std::vector<std::future<void>> Stuck(Gate& gate, OperationKind kind, int requests, int per_request) {
  std::vector<std::future<void>> procedures;
  for (int r = 0; r < requests; ++r) {
    procedures.push_back(std::async(std::launch::async, [&gate, kind, per_request] {
      OperationShare share(kind, per_request);
      Channel done;
      for (int i = 0; i < per_request; ++i) {
        share.Run([&gate, &done] {
          gate.Hold();
          done.Put();
        });
      }
      share.Wait(done, static_cast<size_t>(per_request));
    }));
  }
  return procedures;
}

TEST(OperationShare, RequestsMoveWhenEveryPlaceIsHeld) {
  struct Case {
    const char* name;
    OperationKind stuck_kind;
    int requests;
  };
  const Case cases[] = {
      {"deployments hold every deployment place", OperationKind::Deploy, kMaxRemoteOperations / 8},
      {"stops hold every stop place", OperationKind::Maintenance, kMaxMaintenanceOperations / 8},
  };
  for (const auto& c : cases) {
    Gate gate;
    auto procedures = Stuck(gate, c.stuck_kind, c.requests, 8);
    ASSERT_TRUE(gate.WaitRunning(c.requests * 8)) << c.name;

    // A new request of either kind: its operations run, on its own thread
    // when the process has no place for them.
    for (OperationKind kind : {OperationKind::Deploy, OperationKind::Maintenance}) {
      auto quick = std::async(std::launch::async, [kind] {
        OperationShare share(kind, 8);
        Channel done;
        std::mutex mu;
        int ran = 0;
        for (int i = 0; i < 20; ++i) {
          share.Run([&] {
            std::lock_guard lock(mu);
            ++ran;
            done.Put();
          });
        }
        share.Wait(done, 20);
        return ran;
      });
      const bool through = quick.wait_for(10s) == std::future_status::ready;
      EXPECT_TRUE(through) << c.name << ": a new request waited for stuck ones";
      if (!through) break;
      EXPECT_EQ(quick.get(), 20) << c.name;
    }
    // And a stop through StopAll, beside stuck deployments or stops.
    RemoteOps ops;
    ops.exec = [](const CmdInfo&) -> Result<void> { return {}; };
    auto stop = std::async(std::launch::async, [&ops] {
      return StopAll({Server{"u", "p", "good", 22, "/d", "", ""}}, {}, ops);
    });
    EXPECT_EQ(stop.wait_for(10s), std::future_status::ready) << c.name;
    gate.Open();
    EXPECT_EQ(stop.get(), 0) << c.name;
    for (auto& p : procedures) p.get();
  }
}

// Queued work run by the request's own thread still counts against its share.
TEST(OperationShare, QueuedWorkKeepsTheShare) {
  Gate gate;
  auto procedures = Stuck(gate, OperationKind::Deploy, kMaxRemoteOperations / 8, 8);
  ASSERT_TRUE(gate.WaitRunning(kMaxRemoteOperations));
  OperationShare share(OperationKind::Deploy, 3);
  Channel done;
  std::mutex mu;
  int running = 0, most = 0;
  for (int i = 0; i < 12; ++i) {
    share.Run([&] {
      {
        std::lock_guard lock(mu);
        most = std::max(most, ++running);
      }
      std::this_thread::sleep_for(5ms);
      {
        std::lock_guard lock(mu);
        --running;
      }
      done.PutFailed();
    });
  }
  share.Wait(done, 12);
  EXPECT_LE(most, 3);
  EXPECT_EQ(done.failed(), 12u);
  gate.Open();
  for (auto& p : procedures) p.get();
}

}  // namespace
}  // namespace vg::deploy
