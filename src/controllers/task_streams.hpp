#pragma once
// The subscribers of /v1/task/watchTask. Each follows one detail record's
// events in etcd (the keys under the record's, tasks/task_detail.hpp), so
// that any gateway of a cluster serves the stream of a task that another
// runs: the events after the client's last id are read in order, sent, and
// read again a moment later until the end mark is there, then `event: end`
// with the final TaskStatus closes the stream.
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/async.hpp"
#include "http/answer.hpp"
#include "http/event_stream.hpp"
#include "tasks/task_detail.hpp"

namespace vg::controllers {

// Subscribers of task streams on one gateway, at most.
inline constexpr size_t kMaxTaskWatchers = 64;
// Events waiting for a subscriber's socket, at most; past it the subscriber is dropped.
inline constexpr size_t kTaskWatchQueue = 256;
// How often a subscriber's record is read again while its task runs.
inline constexpr std::chrono::milliseconds kTaskWatchPoll{300};

class TaskStreams {
 public:
  explicit TaskStreams(const tasks::DetailStore& details) : details_(details), streams_(kMaxTaskWatchers) {}

  // The answer of a new subscriber of task `id`, after event `after` (0: from the first).
  vg::Awaitable<http::Answer> Subscribe(std::string id, int64_t after);

 private:
  vg::Awaitable<void> Follow(std::shared_ptr<http::EventStream> stream, std::string id, int64_t after);

  const tasks::DetailStore& details_;
  http::EventStreams streams_;
};

}  // namespace vg::controllers
