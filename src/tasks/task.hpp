#pragma once
// The deployment task record and its store in etcd (v3 JSON gateway). The
// record lives under the key equal to its TaskID, as compact JSON.
#include <boost/asio/awaitable.hpp>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <tuple>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "tasks/etcd_client.hpp"
#include "json/json.hpp"

namespace vg::tasks {

// The states of a deployment task: running, then one of the two outcomes.
enum class TaskState { Process, Success, Fail };

// The text a state is stored and answered as.
std::string_view StateText(TaskState state);
// The state of a stored text; nullopt for any other text.
std::optional<TaskState> ParseState(std::string_view text);

struct Task {
  std::string TaskID;
  std::string TaskStatus;  // StateText of its state: the record's bytes
  std::string TaskDescription;

  // A new task record in the state Process.
  static Task Started(std::string id) { return Task{std::move(id), std::string(StateText(TaskState::Process)), ""}; }
  std::optional<TaskState> State() const { return ParseState(TaskStatus); }
  bool Is(TaskState state) const { return State() == state; }
  void Set(TaskState state) { TaskStatus = StateText(state); }

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("TaskID", &Task::TaskID), json::Field("TaskStatus", &Task::TaskStatus),
                      json::Field("TaskDescription", &Task::TaskDescription)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{"TaskStatus", {.choices = "process,success,fail"}}};
  }
};

// Compact JSON of a task record; cannot fail for a task.
[[nodiscard]] Result<std::string> MarshalToString(const Task& task);
// Any other value: "Unknown types are not supported.".
template <class T>
[[nodiscard]] Result<std::string> MarshalToString(const T&) {
  return Fail("Unknown types are not supported.");
}

// The records in etcd, reached through the service's asynchronous HTTP client.
class TaskStore {
 public:
  // `etcd_urls`: one endpoint, or several separated by commas (the members
  // of a cluster); a call moves to the next one when an endpoint cannot be
  // reached or does not answer in time. `io`: an executor of an I/O thread,
  // on which the blocking forms run the call.
  TaskStore(http::Client& http, std::string_view etcd_urls, vg::Executor io);

  // Stores the record under its TaskID (5 s to connect, 10 s for the request).
  [[nodiscard]] vg::Awaitable<Result<void>> Put(Task task) const;
  // The value stored under `key`; fails when etcd cannot be reached, does not
  // answer in time, refuses the request, or holds no record under the key.
  [[nodiscard]] vg::Awaitable<Result<std::string>> Get(std::string key) const;

  // The same from a thread that is not an I/O thread (deployment work): the
  // call runs on the I/O executor while this thread waits for it.
  [[nodiscard]] Result<void> PutBlocking(const Task& task) const;

  // Whether some endpoint answers within `limit` (the readiness check).
  [[nodiscard]] vg::Awaitable<Result<void>> Ping(std::chrono::milliseconds limit) const;

  // The client the task ownership shares.
  const EtcdClient& etcd() const { return etcd_; }
  const vg::Executor& executor() const { return io_; }

 private:
  EtcdClient etcd_;
  vg::Executor io_;
};

}  // namespace vg::tasks
