#pragma once
// The deployment task record and its store in etcd (v3 JSON gateway). The
// record lives under the key equal to its TaskID, as compact JSON.
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.hpp"
#include "json/json.hpp"

namespace vg::models {

struct Task {
  std::string TaskID;
  std::string TaskStatus;  // "process", "success" or "fail"
  std::string TaskDescription;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("TaskID", &Task::TaskID), json::Field("TaskStatus", &Task::TaskStatus),
                      json::Field("TaskDescription", &Task::TaskDescription)};
  }
};

// Compact JSON of a task record; cannot fail for a task.
Result<std::string> MarshalToString(const Task& task);
// Any other value: "Unknown types are not supported.".
template <class T>
Result<std::string> MarshalToString(const T&) {
  return Fail("Unknown types are not supported.");
}

// Stores the record under its TaskID (5 s to connect, 10 s for the request).
Result<void> PutData(const Task& task);
// The value stored under `key`; fails when etcd cannot be reached, does not
// answer in time, refuses the request, or holds no record under the key.
Result<std::string> GetData(std::string_view key);

namespace detail {
std::string Base64Encode(std::string_view bytes);
// nullopt-like failure for text that is not standard base64.
Result<std::string> Base64Decode(std::string_view text);
}  // namespace detail

}  // namespace vg::models
