/*
 * Keeps each task record in etcd as JSON under its TaskID and maps task states to their stored
 * texts. The coroutines hand the etcd client's errors on unchanged, and an absent key becomes an
 * error of its own. The blocking put runs the same coroutine on the I/O executor.
 */
#include "tasks/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tasks/task_id.hpp"

namespace vg::tasks {

std::string_view StateText(TaskState state) {
  switch (state) {
    case TaskState::Process: return "process";
    case TaskState::Success: return "success";
    case TaskState::Fail: return "fail";
  }
  return "fail";
}

// Matches against StateText, so both directions share one set of texts; a new state must join this
// list too, or its text gives nullopt.
std::optional<TaskState> ParseState(std::string_view text) {
  for (TaskState s : {TaskState::Process, TaskState::Success, TaskState::Fail}) {
    if (text == StateText(s)) return s;
  }
  return std::nullopt;
}

Result<std::string> MarshalToString(const Task& task) { return json::Marshal(task); }

TaskStore::TaskStore(http::Client& http, std::string_view etcd_urls, vg::Executor io)
    : etcd_(http, etcd_urls), io_(std::move(io)) {}

vg::Awaitable<Result<void>> TaskStore::Put(Task task) const {
  auto value = MarshalToString(task);
  if (!value) co_return std::unexpected(value.error());
  co_return co_await etcd_.Put(task.TaskID, *std::move(value));
}

vg::Awaitable<Result<std::string>> TaskStore::Get(std::string key) const {
  RangeRequest one{.key = key};
  auto answer = co_await etcd_.Range(std::move(one));
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->kvs.empty()) co_return UnknownTask(key);
  co_return std::move(answer->kvs.front().value);
}

vg::Awaitable<Result<void>> TaskStore::Ping(std::chrono::milliseconds limit) const {
  co_return co_await etcd_.Ping(limit);
}

Result<void> TaskStore::PutBlocking(const Task& task) const {
  // Blocks until the I/O executor has run the coroutine, so calling this on that executor's only
  // thread would wait forever.
  auto done = boost::asio::co_spawn(io_, Put(task), boost::asio::use_future);
  try {
    return done.get();
  } catch (const std::exception& e) {
    return Fail(std::string("etcd: ") + e.what());
  }
}

}  // namespace vg::tasks
