#pragma once
// The step events of one task as this gateway follows them, shared by every
// subscriber of the task here. The record's keys are read once at a known
// revision (paged at that revision), then followed through an etcd watch
// from the revision after it, so nothing is missed or repeated; when the
// watch cannot go on (compacted, a batch too large, etcd away) they are read
// again after the last event seen. The events are kept (bounded as the
// record keeps them), so a new subscriber replays what it missed from here.
//
// The stream ends with the end mark, or, for a deployment, when its task
// record settles without one (another gateway settled it as an orphan):
// after a short grace for the end mark, the task's status ends it. It also
// ends, with its watches, when its last subscriber goes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async.hpp"
#include "http/client.hpp"
#include "http/event_stream.hpp"
#include "tasks/task_detail.hpp"

namespace vg::controllers {

// How long a settled task record waits for the record's own end mark.
inline constexpr std::chrono::milliseconds kSettleGrace{2000};
// The pause before a failed read of etcd is tried again.
inline constexpr std::chrono::milliseconds kFeedRetry{1000};
// Keys of one range page of the first read.
inline constexpr int64_t kFeedPage = 200;

class TaskFeed : public std::enable_shared_from_this<TaskFeed> {
 public:
  // `on_done` is called once when the feed has ended (from any thread, no
  // lock of the feed held): its owner forgets it.
  TaskFeed(const tasks::DetailStore& details, std::string id, std::function<void(const TaskFeed*)> on_done);

  // A subscriber after event `after`: the kept events after it at once, the
  // rest as they come. False when the feed has ended (a new one is needed).
  bool Add(const std::shared_ptr<http::EventStream>& stream, int64_t after);
  // Starts following etcd, on the store's executor.
  void Start();

  // The events followed so far (tests).
  int64_t last_seq() const;

 private:
  struct Subscriber {
    std::shared_ptr<http::EventStream> stream;
    int64_t after;
  };
  vg::Awaitable<void> Run();
  vg::Awaitable<void> FollowTask();
  vg::Awaitable<void> Pause(std::optional<SteadyTimer>& timer, std::chrono::milliseconds d);
  // A key of the record's range as it was read or watched; sets `final` for the end mark.
  void Take(const std::string& key, const std::string& value, std::string& final);
  void Finish(const std::string& status);
  void Remove(const http::EventStream* stream);
  void Stop();  // the watches and timers end (posted to the executor)

  const tasks::DetailStore& details_;
  const std::string id_;

 public:
  const std::string& id() const { return id_; }

 private:
  const std::string end_key_;
  const std::string events_prefix_;
  std::function<void(const TaskFeed*)> on_done_;

  mutable std::mutex mu_;
  std::vector<Subscriber> subs_;
  std::vector<std::pair<int64_t, http::EventStream::Bytes>> events_;
  int64_t last_seq_ = 0;
  bool done_ = false;

  // The executor's own.
  bool stopping_ = false;
  bool deploy_ = false;
  http::StreamCancel record_watch_;
  http::StreamCancel task_watch_;
  std::optional<SteadyTimer> pause_;       // Run's
  std::optional<SteadyTimer> task_pause_;  // FollowTask's
  std::optional<SteadyTimer> grace_;
};

}  // namespace vg::controllers
