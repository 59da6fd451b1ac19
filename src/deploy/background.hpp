#pragma once
// Background work of the deployment procedures, with bounds: a limited number
// of deployment-level tasks (StartAll, ChainCheck, ClearAll) accepted at once,
// run by a fixed pool of threads (the rest wait their turn), and a limited
// number of remote operations (copies, process checks, stops) running at once
// on a pool of their own; more wait for a free place. No thread is made after
// start-up.
#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>

namespace vg::deploy {

// Deployment-level tasks alive at once, at most.
inline constexpr int kMaxBackgroundTasks = 256;
// Remote operations started by the procedures running at once, at most.
inline constexpr int kMaxRemoteOperations = 64;
// Threads that run the deployment-level tasks.
inline constexpr int kProcedureThreads = 64;

// Makes the pools' threads (start-up); otherwise they come with the first use.
void StartPools();

// A completion channel of empty tokens. Putting never blocks; the waiting
// side counts tokens. Shared by pointer so the last sender may outlive the
// waiter's scope safely.
class Channel {
 public:
  void Put() { tokens_.release(); }
  void Wait(size_t count) {
    for (size_t i = 0; i < count; ++i) tokens_.acquire();
  }

 private:
  std::counting_semaphore<> tokens_{0};
};
using ChannelPtr = std::shared_ptr<Channel>;
inline ChannelPtr MakeChannel() { return std::make_shared<Channel>(); }

// Reserves places for `count` deployment-level tasks; false (nothing reserved)
// when that would pass kMaxBackgroundTasks.
bool ReserveBackground(int count);
// Gives back places reserved and not used.
void ReleaseBackground(int count);
// Runs `fn` on the procedure pool in a place reserved before; the place is
// given back when `fn` ends.
void RunReserved(std::function<void()> fn);
// Waits for a free place for a remote operation, then runs `fn` on the
// operation pool; the place is given back when `fn` ends. Work started here (and
// through OperationShare) runs under the line budget of the thread that
// started it (deploy/output.hpp).
void RunRemoteOperation(std::function<void()> fn);

// The remote-operation places one procedure may hold at once, out of the
// kMaxRemoteOperations of the process, so that a request with many silent
// targets never holds every place and other requests keep moving. Made by
// the procedure at its start and used only by the thread that made it.
class OperationShare {
 public:
  // settings().deploy_ops_per_request places.
  OperationShare();
  explicit OperationShare(int places);
  // Waits for a place of this share, then as RunRemoteOperation; the share's
  // place is given back when `fn` ends too.
  void Run(std::function<void()> fn);

 private:
  std::shared_ptr<std::counting_semaphore<>> places_;  // outlives the procedure while `fn`s end
};

}  // namespace vg::deploy
