#include "deploy/background.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/log.hpp"
#include "app/settings.hpp"
#include "deploy/output.hpp"
#include "deploy/stall.hpp"

namespace vg::deploy {

struct OperationShare::State {
  State(OperationKind k, int n) : kind(k), places(n) {}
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

std::atomic<int> g_background{0};

// A failure escaping background work (out of memory, say) ends that work
// only, never the process.
void RunGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::Root().Crit(std::string("background work failed: ") + e.what());
  } catch (...) {
    log::Root().Crit("background work failed");
  }
}

// The threads of deployment work, made once: one pool for the procedures
// (deploy, health check, clear), one per kind for the remote operations they
// start, sized so that an operation that holds a place always has a thread.
boost::asio::thread_pool& ProcedurePool() {
  static boost::asio::thread_pool pool(kProcedureThreads);
  return pool;
}
boost::asio::thread_pool& OperationPool(OperationKind kind) {
  static boost::asio::thread_pool deploy(kMaxRemoteOperations);
  static boost::asio::thread_pool maintenance(kMaxMaintenanceOperations);
  return kind == OperationKind::Deploy ? deploy : maintenance;
}
std::counting_semaphore<>& ProcessPlaces(OperationKind kind) {
  static std::counting_semaphore<> deploy(kMaxRemoteOperations);
  static std::counting_semaphore<> maintenance(kMaxMaintenanceOperations);
  return kind == OperationKind::Deploy ? deploy : maintenance;
}

// Runs `fn` on `pool` under the caller's line budget.
void Submit(boost::asio::thread_pool& pool, std::function<void()> fn) {
  boost::asio::post(pool, [fn = std::move(fn), lines = CurrentLineBudget()] {
    LineBudgetScope scope(lines);
    RunGuarded(fn);
  });
}

// Runs one operation that holds a place of its share, then gives the place back.
void RunHeld(OperationShare::State& st, const std::function<void()>& fn) {
  RunGuarded(fn);
  st.places.release();
}

}  // namespace

bool ReserveBackground(int count) {
  int now = g_background.load();
  do {
    if (now + count > kMaxBackgroundTasks) return false;
  } while (!g_background.compare_exchange_weak(now, now + count));
  return true;
}

void ReleaseBackground(int count) { g_background.fetch_sub(count); }

void StartPools() {
  ProcedurePool();
  OperationPool(OperationKind::Deploy);
  StartStallWatch();
}

void RunReserved(std::function<void()> fn) {
  Submit(ProcedurePool(), [fn = std::move(fn)] {
    struct Release {
      ~Release() { ReleaseBackground(1); }
    } release;
    fn();
  });
}

OperationShare::OperationShare(OperationKind kind)
    : OperationShare(kind, static_cast<int>(app::settings().deploy_ops_per_request)) {}

OperationShare::OperationShare(OperationKind kind, int places)
    : state_(std::make_shared<State>(kind, std::max(places, 1))) {}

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
  Submit(OperationPool(st.kind), [fn = std::move(fn), state = state_, &process] {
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
