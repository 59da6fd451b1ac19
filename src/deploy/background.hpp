#pragma once
// Blocking work of deployment (SSH sessions, SFTP copies, the health check's
// waits), with bounds, never on an I/O thread. It runs on lanes, each a pool
// of its own: the procedures (deploy, health check, clear: one thread for
// each task accepted), the remote operations of deployments and their
// checks, those of stop and clear (so that they never wait behind
// deployments), and the stop requests themselves. Every piece enters through
// RunOn or AwaitOn. A lane makes its threads when work comes and finds none
// idle, up to its bound, and keeps them.
//
// A request never waits for another request's operations: an operation that
// finds every place of the process taken is run by the request's own thread
// while it waits (OperationShare::Wait), so however many targets are stuck,
// each request keeps moving.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <semaphore>
#include <type_traits>
#include <utility>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "base/async.hpp"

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
// Threads that run stop requests (each waits for its share of operations).
inline constexpr int kRequestThreads = 16;

// Which places and pool an operation uses.
enum class OperationKind { Deploy, Maintenance };

// The pools: deployment-level tasks (kProcedureThreads), remote operations of
// deployments (kMaxRemoteOperations) and of stop and clear
// (kMaxMaintenanceOperations), and stop requests (kRequestThreads).
enum class Lane { Procedure, DeployOperation, MaintenanceOperation, Request };

// The lane of a kind's remote operations.
constexpr Lane OperationLane(OperationKind kind) {
  return kind == OperationKind::Deploy ? Lane::DeployOperation : Lane::MaintenanceOperation;
}

// Runs `fn` on the lane's pool under the caller's line budget and task
// (deploy/output.hpp). An exception of `fn` ends `fn` only, never the process.
void RunOn(Lane lane, std::move_only_function<void()> fn);

// Threads the lane holds now (made on demand, never more than its bound).
size_t LaneThreads(Lane lane);

// RunOn for a coroutine: it resumes on its own executor with fn's result, or
// fn's exception. Not a coroutine itself: the work goes in as an argument of
// the operation, not as a capture of a frame.
template <class F, class R = std::invoke_result_t<F&>>
vg::Awaitable<R> AwaitOn(Lane lane, F fn) {
  static_assert(!std::is_void_v<R> && std::is_default_constructible_v<R>);
  auto start = [lane](auto handler, F work) {
    auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    RunOn(lane, [h = std::move(handler), g = std::move(guard), work = std::move(work)]() mutable {
      std::exception_ptr ep;
      R out{};
      try {
        out = work();
      } catch (...) {
        ep = std::current_exception();
      }
      // The guard goes with the answer: the awaiting side's context keeps
      // its work until the answer has been taken there.
      auto ex = g.get_executor();
      boost::asio::post(ex, [h = std::move(h), g = std::move(g), ep, out = std::move(out)]() mutable {
        std::move(h)(ep, std::move(out));
      });
    });
  };
  return boost::asio::async_initiate<decltype(vg::kUseAwaitable), void(std::exception_ptr, R)>(
      std::move(start), vg::kUseAwaitable, std::move(fn));
}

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

// The remote-operation places one procedure may hold at once, so that a
// request with many silent targets never holds every place of the process
// and other requests keep moving. Made by the procedure at its start and used
// only by the thread that made it. Work started here runs under the line
// budget of the thread that started it (deploy/output.hpp).
class OperationShare {
 public:
  // `places`: DeployOpsPerRequest (at least one).
  OperationShare(OperationKind kind, int64_t places);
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
