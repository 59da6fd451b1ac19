/*
 * Runs queued jobs on detached threads. Submit queues a job and starts a thread when the queue
 * outgrows the idle ones; Work takes jobs in arrival order and ends on stop or after an idle
 * spell. The queue and counters are guarded by mu, and each thread shares ownership of State, so
 * it outlives the pool if need be.
 */
#include "http/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/log.hpp"

namespace vg::http {

struct WorkerPool::State {
  Limits limits;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stop = false;
};

namespace {

void Work(std::shared_ptr<WorkerPool::State> s);

// Called with s->mu held.
bool Spawn(const std::shared_ptr<WorkerPool::State>& s) {
  try {
    std::thread(Work, s).detach();
  } catch (const std::system_error&) {
    return false;  // out of threads: the queued job waits for a running one
  }
  // The new thread blocks on mu until the caller releases it, so it is counted before it can run
  // or leave.
  ++s->threads;
  return true;
}

void Work(std::shared_ptr<WorkerPool::State> s) {
  std::unique_lock lock(s->mu);
  while (true) {
    ++s->idle;
    bool got = s->cv.wait_for(lock, s->limits.idle, [&] { return s->stop || !s->queue.empty(); });
    --s->idle;
    if (s->stop) break;
    if (!got) {
      if (s->threads > s->limits.min_threads) break;
      continue;
    }
    auto job = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs handle their own failures; nothing may take a worker down.
    }
    // Destroys the job's captures while the lock is not held, since their destructors may be slow
    // or call back into the pool.
    job = nullptr;
    lock.lock();
  }
  --s->threads;
}

}  // namespace

WorkerPool::WorkerPool(Limits limits) : state_(std::make_shared<State>()) {
  state_->limits = limits;
  std::lock_guard g(state_->mu);
  for (size_t i = 0; i < limits.min_threads; ++i) Spawn(state_);
}

WorkerPool::~WorkerPool() {
  std::lock_guard g(state_->mu);
  state_->stop = true;
  state_->queue.clear();
  state_->cv.notify_all();
}

bool WorkerPool::Submit(std::function<void()> job) {
  auto& s = state_;
  std::unique_lock lock(s->mu);
  if (s->queue.size() >= s->limits.max_queue) return false;
  s->queue.push_back(std::move(job));
  // A notified thread counts as idle until it wakes: with one idle thread, a second quick job
  // makes 2 > 1 and starts another.
  if (s->queue.size() > s->idle && s->threads < s->limits.max_threads) Spawn(s);
  lock.unlock();
  s->cv.notify_one();
  return true;
}

size_t WorkerPool::threads() const {
  std::lock_guard g(state_->mu);
  return state_->threads;
}

}  // namespace vg::http
