#pragma once
// Background work of the deployment procedures, with bounds: a limited number
// of deployment-level tasks (StartAll, ChainCheck, ClearAll) accepted at once,
// each with a thread of its own from a pool made at start, and a limited
// number of remote operations (copies, process checks, stops) running at once
// on pools of their own: one for deployments and their checks, one for stop
// and clear, so that those never wait behind deployments. No thread is made
// after start-up.
//
// A request never waits for another request's operations: an operation that
// finds every place of the process taken is run by the request's own thread
// while it waits (OperationShare::Wait), so however many targets are stuck,
// each request keeps moving.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <semaphore>

namespace vg::deploy {

// Deployment-level tasks alive at once, at most.
inline constexpr int kMaxBackgroundTasks = 256;
// Remote operations of deployments and health checks running at once on the
// operation pool, at most.
inline constexpr int kMaxRemoteOperations = 64;
// The same for stop and clear requests, on a pool of their own.
inline constexpr int kMaxMaintenanceOperations = 32;
// Threads that run the deployment-level tasks: one for each task accepted.
inline constexpr int kProcedureThreads = kMaxBackgroundTasks;

// Which places and pool an operation uses.
enum class OperationKind { Deploy, Maintenance };

// Makes the pools' threads (start-up); otherwise they come with the first use.
void StartPools();

// A completion channel of tokens, each saying whether its work succeeded.
// Putting never blocks; the waiting side counts tokens. Shared by pointer so
// the last sender may outlive the waiter's scope safely.
class Channel {
 public:
  void Put() { tokens_.release(); }
  void PutFailed() {
    failed_.fetch_add(1);
    tokens_.release();
  }
  void Wait(size_t count) {
    for (size_t i = 0; i < count; ++i) tokens_.acquire();
  }
  // Failed tokens put so far.
  size_t failed() const { return failed_.load(); }

 private:
  std::counting_semaphore<> tokens_{0};
  std::atomic<size_t> failed_{0};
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

// The remote-operation places one procedure may hold at once, so that a
// request with many silent targets never holds every place of the process
// and other requests keep moving. Made by the procedure at its start and used
// only by the thread that made it. Work started here runs under the line
// budget of the thread that started it (deploy/output.hpp).
class OperationShare {
 public:
  // settings().deploy_ops_per_request places.
  explicit OperationShare(OperationKind kind = OperationKind::Deploy);
  OperationShare(OperationKind kind, int places);
  // Waits for a place of this share (running meanwhile, on this thread, work
  // of the share that is still queued), then runs `fn` on the kind's pool
  // when the process has a place free, or queues it for Wait (or for the
  // share's next operation that ends) otherwise.
  void Run(std::function<void()> fn);
  // Waits until `done` has `count` tokens, running queued work of the share
  // on this thread meanwhile.
  void Wait(Channel& done, size_t count);

  struct State;

 private:
  std::shared_ptr<State> state_;  // outlives the procedure while `fn`s end
};

}  // namespace vg::deploy
