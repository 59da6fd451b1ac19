#pragma once
// The deployment task record and its store in etcd (v3 JSON gateway). The
// record lives under the key equal to its TaskID, as compact JSON.
#include <boost/asio/awaitable.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>
#include <tuple>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "json/json.hpp"

namespace vg::tasks {

struct Task {
  std::string TaskID;
  std::string TaskStatus;  // "process", "success" or "fail"
  std::string TaskDescription;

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

  // One call of the v3 gateway (`path` such as "/v3/kv/txn"), with the same
  // failover and error texts as the calls above; the answer's JSON object.
  [[nodiscard]] vg::Awaitable<Result<json::Value>> Call(std::string_view path, std::string body) const;

  const vg::Executor& executor() const { return io_; }

 private:
  [[nodiscard]] vg::Awaitable<Result<json::Value>> CallOne(const std::string& endpoint, std::string_view path,
                                                           const std::string& body, bool& next) const;

  http::Client& http_;
  std::vector<std::string> endpoints_;
  mutable std::atomic<size_t> current_{0};  // the endpoint that answered last
  vg::Executor io_;
};

}  // namespace vg::tasks
