#pragma once
// Threads that run actions off the I/O threads. Actions may wait on the node,
// SSH or etcd for a long time, so the pool grows on demand (up to a cap) and
// lets idle threads above its minimum go.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vg::http {

class WorkerPool {
 public:
  struct Limits {
    size_t min_threads = 2;
    size_t max_threads = 256;
    size_t max_queue = 4096;  // jobs waiting for a thread
    std::chrono::milliseconds idle = std::chrono::seconds(30);
  };

  explicit WorkerPool(Limits limits);
  WorkerPool() : WorkerPool(Limits{}) {}
  ~WorkerPool();  // lets the threads finish their current job and end on their own
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; false when the queue is full (the caller answers 503).
  bool Submit(std::function<void()> job);

  size_t threads() const;

 struct State;  // shared with the threads, which may outlive the pool object

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vg::http
