#include "controllers/task_feed.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>

#include "json/json.hpp"
#include "tasks/task.hpp"

namespace vg::controllers {
namespace {

std::string EndData(const std::string& status) {
  auto data = json::Marshal(json::Value(json::Object{{"TaskStatus", json::Value(status)}}));
  return data ? *data : std::string("{}");
}

// A settled task record's status; empty while it runs or when unreadable.
std::string Settled(const std::string& value) {
  tasks::Task task;
  if (!json::Unmarshal(value, task) || task.Is(tasks::TaskState::Process) || !task.State()) return {};
  return task.TaskStatus;
}

}  // namespace

TaskFeed::TaskFeed(const tasks::DetailStore& details, std::string id, std::function<void(const TaskFeed*)> on_done)
    : details_(details),
      id_(std::move(id)),
      end_key_(tasks::EndKey(details.prefix(), id_)),
      events_prefix_(tasks::DetailKey(details.prefix(), id_) + "/e/"),
      on_done_(std::move(on_done)) {}

bool TaskFeed::Add(const std::shared_ptr<http::EventStream>& stream, int64_t after) {
  {
    std::lock_guard lock(mu_);
    if (done_) return false;
    for (const auto& [seq, bytes] : events_) {
      if (seq <= after) continue;
      if (stream->Send(bytes, std::to_string(seq)) != http::EventStream::Sent::Queued) break;
    }
    subs_.push_back(Subscriber{stream, std::max(after, last_seq_)});
  }
  // Posted, so that it never runs under a lock of the stream or of the feed.
  std::weak_ptr<TaskFeed> weak = weak_from_this();
  const http::EventStream* raw = stream.get();
  stream->OnClosed([weak, raw, ex = details_.executor()] {
    boost::asio::post(ex, [weak, raw] {
      if (auto self = weak.lock()) self->Remove(raw);
    });
  });
  return true;
}

int64_t TaskFeed::last_seq() const {
  std::lock_guard lock(mu_);
  return last_seq_;
}

void TaskFeed::Start() { boost::asio::co_spawn(details_.executor(), Run(), boost::asio::detached); }

void TaskFeed::Take(const std::string& key, const std::string& value, std::string& final) {
  if (key == end_key_) {
    final = value;
    return;
  }
  if (!key.starts_with(events_prefix_)) return;  // the record itself
  tasks::StepEvent e;
  if (!json::Unmarshal(value, e)) return;
  std::lock_guard lock(mu_);
  if (e.seq <= last_seq_ || done_) return;  // a repeat after a read again
  last_seq_ = e.seq;
  const std::string id = std::to_string(e.seq);
  auto bytes = http::EventStream::Share(id, "", value);
  if (events_.size() < tasks::kMaxDetailEvents) events_.emplace_back(e.seq, bytes);
  for (auto& s : subs_) {
    if (s.after >= e.seq) continue;
    s.after = e.seq;
    (void)s.stream->Send(bytes, id);  // a full one is dropped by its stream, and goes through Remove
  }
}

void TaskFeed::Finish(const std::string& status) {
  std::vector<Subscriber> subs;
  {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    subs.swap(subs_);
  }
  const std::string data = EndData(status);
  for (auto& s : subs) s.stream->Close("end", data);
  on_done_(this);
  Stop();
}

void TaskFeed::Remove(const http::EventStream* stream) {
  {
    std::lock_guard lock(mu_);
    std::erase_if(subs_, [&](const Subscriber& s) { return s.stream.get() == stream; });
    if (!subs_.empty() || done_) return;
    done_ = true;  // the last subscriber went: nobody needs the watches
  }
  on_done_(this);
  Stop();
}

void TaskFeed::Stop() {
  boost::asio::post(details_.executor(), [self = shared_from_this()] {
    self->stopping_ = true;
    self->record_watch_.Cancel();
    self->task_watch_.Cancel();
    if (self->pause_) self->pause_->cancel();
    if (self->task_pause_) self->task_pause_->cancel();
    if (self->grace_) self->grace_->cancel();
  });
}

vg::Awaitable<void> TaskFeed::Pause(std::optional<SteadyTimer>& timer, std::chrono::milliseconds d) {
  if (!timer) timer.emplace(details_.executor());
  timer->expires_after(d);
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(vg::kUseAwaitable, ec));
}

vg::Awaitable<void> TaskFeed::Run() {
  auto self = shared_from_this();
  const auto& etcd = details_.etcd();
  const std::string& prefix = details_.prefix();
  const std::string record_key = tasks::DetailKey(prefix, id_);
  const std::string range_end = tasks::DetailRangeEnd(prefix, id_);
  bool first = true;
  bool task_followed = false;
  while (!stopping_) {
    // The record (on the first read), the events after the last one seen and
    // the end mark, all as they were at one revision.
    std::string key = first ? record_key : tasks::EventKey(prefix, id_, last_seq() + 1);
    std::string final;
    int64_t at = 0;
    bool failed = false;
    for (;;) {
      tasks::RangeRequest req{.key = key, .range_end = range_end, .limit = kFeedPage, .revision = at};
      auto page = co_await etcd.Range(std::move(req));
      if (stopping_) co_return;
      if (!page) {
        failed = true;
        break;
      }
      if (at == 0) at = page->revision;
      for (const auto& kv : page->kvs) {
        if (!kv.key || !kv.value) continue;
        if (*kv.key == record_key) {
          tasks::TaskDetail detail;
          deploy_ = json::Unmarshal(*kv.value, detail) && detail.kind == "deploy";
        }
        Take(*kv.key, *kv.value, final);
      }
      if (!page->more || page->kvs.empty() || !page->kvs.back().key) break;
      key = *page->kvs.back().key + '\0';
    }
    if (failed) {
      co_await Pause(pause_, kFeedRetry);
      continue;
    }
    first = false;
    if (!final.empty()) {
      Finish(final);
      co_return;
    }
    if (deploy_ && !task_followed) {
      task_followed = true;
      boost::asio::co_spawn(details_.executor(), FollowTask(), boost::asio::detached);
    }
    tasks::WatchRequest watch{.key = record_key, .range_end = range_end, .start_revision = at + 1};
    std::function<bool(const std::vector<tasks::WatchEvent>&)> on_events = [&](const auto& events) {
      for (const auto& e : events) {
        if (e.put) Take(e.key, e.value, final);
      }
      return final.empty();
    };
    auto end = co_await etcd.Watch(std::move(watch), on_events, record_watch_);
    if (!final.empty()) {
      Finish(final);
      co_return;
    }
    if (stopping_ || end.why == tasks::WatchEnd::Why::Stopped) co_return;
    if (end.why == tasks::WatchEnd::Why::Failed) co_await Pause(pause_, kFeedRetry);
  }
}

// A deployment's task record: once it settles, the end mark has a moment to
// come; without one (an orphan that another gateway settled) the record's
// status ends the stream.
vg::Awaitable<void> TaskFeed::FollowTask() {
  auto self = shared_from_this();
  const auto& etcd = details_.etcd();
  std::string status;
  while (!stopping_ && status.empty()) {
    tasks::RangeRequest req{.key = id_};
    auto read = co_await etcd.Range(std::move(req));
    if (stopping_) co_return;
    if (!read) {
      co_await Pause(task_pause_, kFeedRetry);
      continue;
    }
    if (!read->kvs.empty() && read->kvs.front().value) status = Settled(*read->kvs.front().value);
    if (!status.empty()) break;
    tasks::WatchRequest watch{.key = id_, .start_revision = read->revision + 1};
    std::function<bool(const std::vector<tasks::WatchEvent>&)> on_events = [&](const auto& events) {
      for (const auto& e : events) {
        if (e.put) status = Settled(e.value);
      }
      return status.empty();
    };
    auto end = co_await etcd.Watch(std::move(watch), on_events, task_watch_);
    if (stopping_ || (status.empty() && end.why == tasks::WatchEnd::Why::Stopped)) co_return;
    if (status.empty() && end.why == tasks::WatchEnd::Why::Failed) co_await Pause(task_pause_, kFeedRetry);
  }
  if (stopping_) co_return;
  grace_.emplace(details_.executor());
  grace_->expires_after(kSettleGrace);
  boost::system::error_code ec;
  co_await grace_->async_wait(boost::asio::redirect_error(vg::kUseAwaitable, ec));
  if (!stopping_) Finish(status);
}

}  // namespace vg::controllers
