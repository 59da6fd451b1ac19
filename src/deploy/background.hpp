#pragma once
// Background work of the deployment procedures, with bounds: a limited number
// of deployment-level tasks (StartAll, ChainCheck, ClearAll) alive at once, and
// a limited number of remote operations (copies, process checks, stops) running
// at once; more wait for a free place.
#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>

namespace vg::deploy {

// Deployment-level tasks alive at once, at most.
inline constexpr int kMaxBackgroundTasks = 256;
// Remote operations started by the procedures running at once, at most.
inline constexpr int kMaxRemoteOperations = 64;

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
// Runs `fn` on a detached thread in a place reserved before; the place is
// given back when `fn` ends.
void RunReserved(std::function<void()> fn);
// Waits for a free place for a remote operation, then runs `fn` on a detached
// thread; the place is given back when `fn` ends. Work started here (and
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
