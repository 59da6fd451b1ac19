#include "deploy/background.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/log.hpp"
#include "deploy/output.hpp"

namespace vg::deploy {

struct OperationShare::State {
  State(OperationKind k, int64_t n) : kind(k), places(static_cast<std::ptrdiff_t>(n)) {}
  OperationKind kind;
  std::counting_semaphore<> places;  // of this share
  std::mutex mu;
  std::deque<std::function<void()>> queued;  // each holds a place of the share

  std::optional<std::function<void()>> Pop() {
    std::lock_guard lock(mu);
    if (queued.empty()) return std::nullopt;
    auto fn = std::move(queued.front());
    queued.pop_front();
    return fn;
  }
  void Push(std::function<void()> fn) {
    std::lock_guard lock(mu);
    queued.push_back(std::move(fn));
  }
};

namespace {

// A failure escaping background work (out of memory, say) ends that work
// only, never the process.
template <class F>
void RunGuarded(F& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::Root().Crit(std::string("background work failed: ") + e.what());
  } catch (...) {
    log::Root().Crit("background work failed");
  }
}

// A pool that makes a thread when work comes and every thread it has is
// busy, up to `most`, and keeps the threads it made. The lanes' bounds size
// it so that work holding a place always finds a thread.
class LanePool {
 public:
  explicit LanePool(size_t most) : most_(most) {}

  void Post(std::move_only_function<void()> fn) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    if (idle_ >= queue_.size() || threads_ >= most_) {
      cv_.notify_one();
      return;
    }
    try {
      std::thread([this] { Loop(); }).detach();
      ++threads_;
    } catch (const std::exception& e) {
      // The threads there are take the work in turn.
      log::Root().Crit(std::string("deployment worker not started: ") + e.what());
      cv_.notify_one();
    }
  }

  size_t threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      RunGuarded(fn);
      fn = nullptr;  // what it holds goes before the thread waits again
      lock.lock();
    }
  }

  const size_t most_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

// Never destroyed, so that their threads outlive every static of the process.
LanePool& Pool(Lane lane) {
  static LanePool* const pools[] = {new LanePool(kProcedureThreads), new LanePool(kMaxRemoteOperations),
                                    new LanePool(kMaxMaintenanceOperations), new LanePool(kRequestThreads)};
  return *pools[static_cast<size_t>(lane)];
}

std::counting_semaphore<>& ProcessPlaces(OperationKind kind) {
  static std::counting_semaphore<> deploy(kMaxRemoteOperations);
  static std::counting_semaphore<> maintenance(kMaxMaintenanceOperations);
  return kind == OperationKind::Deploy ? deploy : maintenance;
}

// Runs one operation that holds a place of its share, then gives the place back.
void RunHeld(OperationShare::State& st, std::function<void()>& fn) {
  RunGuarded(fn);
  st.places.release();
}

}  // namespace

void RunOn(Lane lane, std::move_only_function<void()> fn) {
  Pool(lane).Post([fn = std::move(fn), lines = CurrentLineBudget(), task = CurrentTask()]() mutable {
    LineBudgetScope scope(lines);
    TaskScope task_scope(std::move(task));
    RunGuarded(fn);
  });
}

size_t LaneThreads(Lane lane) { return Pool(lane).threads(); }

OperationShare::OperationShare(OperationKind kind, int64_t places)
    : state_(std::make_shared<State>(kind, std::clamp<int64_t>(places, 1, 1 << 20))) {}

void OperationShare::Run(std::function<void()> fn) {
  State& st = *state_;
  for (;;) {
    if (st.places.try_acquire()) break;
    // Every place of the share is taken; some may be queued work that only
    // this thread would run now.
    if (auto queued = st.Pop()) {
      RunHeld(st, *queued);
      continue;
    }
    st.places.acquire();  // all running on the pool: they end by themselves
    break;
  }
  std::counting_semaphore<>& process = ProcessPlaces(st.kind);
  if (!process.try_acquire()) {
    st.Push(std::move(fn));
    return;
  }
  // On the pool: after `fn`, the same thread goes on with the share's queued
  // work, then gives the process's place back.
  RunOn(OperationLane(st.kind), [fn = std::move(fn), state = state_, &process]() mutable {
    struct Release {
      std::counting_semaphore<>& process;
      ~Release() { process.release(); }
    } release{process};
    RunHeld(*state, fn);
    while (auto queued = state->Pop()) RunHeld(*state, *queued);
  });
}

void OperationShare::Wait(Channel& done, size_t count) {
  for (size_t got = 0; got < count;) {
    // Only this thread queues work, so once the queue is empty it stays so.
    if (auto queued = state_->Pop()) {
      RunHeld(*state_, *queued);
      continue;
    }
    done.Wait(1);
    ++got;
  }
}

}  // namespace vg::deploy
