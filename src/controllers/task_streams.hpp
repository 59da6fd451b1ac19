#pragma once
// The subscribers of /v1/task/watchTask. The subscribers of one task on this
// gateway share one feed (controllers/task_feed.hpp), which follows the
// task's detail record (tasks/task_detail.hpp) through an etcd watch, so
// that any gateway of a cluster serves the stream of a task that another
// runs. A feed starts with its first subscriber and stops with its last;
// the stream ends with `event: end` and the final TaskStatus.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/async.hpp"
#include "controllers/task_feed.hpp"
#include "http/answer.hpp"
#include "http/event_stream.hpp"
#include "tasks/task_detail.hpp"

namespace vg::controllers {

// Subscribers of task streams on one gateway, at most (so also feeds).
inline constexpr size_t kMaxTaskWatchers = 64;
// Events waiting for a subscriber's socket, at most; past it the subscriber is dropped.
inline constexpr size_t kTaskWatchQueue = 256;

class TaskStreams {
 public:
  explicit TaskStreams(const tasks::DetailStore& details) : details_(details), streams_(kMaxTaskWatchers) {}

  // The answer of a new subscriber of task `id`, after event `after` (0: from the first).
  vg::Awaitable<http::Answer> Subscribe(std::string id, int64_t after);

  // Tasks followed now (tests).
  size_t feeds() const;

 private:
  const tasks::DetailStore& details_;
  http::EventStreams streams_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<TaskFeed>> feeds_;
};

}  // namespace vg::controllers
