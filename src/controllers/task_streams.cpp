#include "controllers/task_streams.hpp"

namespace vg::controllers {

vg::Awaitable<http::Answer> TaskStreams::Subscribe(std::string id, int64_t after) {
  auto stream = streams_.Open("task", http::EventStreamOptions{.queue = kTaskWatchQueue});
  if (!stream) co_return http::TooManySubscribers(streams_.max());
  std::shared_ptr<TaskFeed> fresh;
  {
    std::lock_guard lock(mu_);
    auto it = feeds_.find(id);
    if (it == feeds_.end() || !it->second->Add(stream, after)) {
      // An ended feed forgets itself here, only while it is still the one listed.
      fresh = std::make_shared<TaskFeed>(details_, id, [this](const TaskFeed* done) {
        std::lock_guard lock(mu_);
        auto it = feeds_.find(done->id());
        if (it != feeds_.end() && it->second.get() == done) feeds_.erase(it);
      });
      (void)fresh->Add(stream, after);  // a new feed takes it
      feeds_[id] = fresh;
    }
  }
  if (fresh) fresh->Start();
  co_return http::StreamAnswer(std::move(stream));
}

size_t TaskStreams::feeds() const {
  std::lock_guard lock(mu_);
  return feeds_.size();
}

}  // namespace vg::controllers
