#pragma once
// The detail record of a deploy, stop or clear: every server's steps, their
// times, errors and output tails. It lives in etcd under its own prefix
// (DetailKey), apart from the task record, with the step events of the stream
// under the record's key (EventKey), all bound to one lease of
// TaskDetailRetention so that they expire together.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/async.hpp"
#include "base/error.hpp"
#include "json/json.hpp"
#include "tasks/etcd_client.hpp"

namespace vg::tasks {

// Bounds of one record: servers listed (the rest are left out and counted in
// `omitted`), steps of one server, bytes of an output tail and of an error
// text, and step events kept for the stream.
inline constexpr size_t kMaxDetailServers = 64;
inline constexpr size_t kMaxDetailSteps = 8;
inline constexpr size_t kMaxDetailOutput = 512;
inline constexpr size_t kMaxDetailError = 512;
inline constexpr size_t kMaxDetailEvents = 1024;

struct StepDetail {
  std::string step;    // connect, mkdir, copy, start, check, stop, clear
  std::string status;  // running, ok, failed
  std::string started;
  std::string ended;
  std::string error;
  std::string output;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("step", &StepDetail::step),       json::Field("status", &StepDetail::status),
                      json::Field("started", &StepDetail::started), json::Field("ended", &StepDetail::ended),
                      json::Field("error", &StepDetail::error),     json::Field("output", &StepDetail::output)};
  }
  static constexpr auto JsonDocs() {
    return std::array{
        json::KeyDoc{"step", {.example = "copy", .choices = "connect,mkdir,copy,start,check,stop,clear"}},
        json::KeyDoc{"status", {.example = "ok", .choices = "running,ok,failed"}},
        json::KeyDoc{"started", {.description = "RFC 3339, UTC", .example = "2027-01-03T14:05:39.120Z"}},
        json::KeyDoc{"ended",
                     {.description = "RFC 3339, UTC; empty while running", .example = "2027-01-03T14:05:39.480Z"}},
        json::KeyDoc{"error", {.description = "A failed step's error, as the log has it"}},
        json::KeyDoc{"output", {.description = "The last bytes of the command's output (bounded)"}},
    };
  }
};

struct ServerDetail {
  std::string hostIp;
  int64_t port = 0;
  std::string state = "pending";  // pending, running, ok, failed, unreachable
  std::string reason;
  std::vector<StepDetail> steps;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("hostIp", &ServerDetail::hostIp), json::Field("port", &ServerDetail::port),
                      json::Field("state", &ServerDetail::state), json::Field("reason", &ServerDetail::reason),
                      json::Field("steps", &ServerDetail::steps)};
  }
  static constexpr auto JsonDocs() {
    return std::array{
        json::KeyDoc{"hostIp", {.example = "127.0.0.2"}},
        json::KeyDoc{"port", {.example = "22"}},
        json::KeyDoc{"state", {.example = "ok", .choices = "pending,running,ok,failed,unreachable"}},
        json::KeyDoc{"reason",
                     {.description = "Why the server is failed or unreachable, in plain words",
                      .example = "authentication refused"}},
    };
  }
};

struct DetailRecap {
  int64_t ok = 0;
  int64_t failed = 0;
  int64_t unreachable = 0;
  int64_t pending = 0;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("ok", &DetailRecap::ok), json::Field("failed", &DetailRecap::failed),
                      json::Field("unreachable", &DetailRecap::unreachable),
                      json::Field("pending", &DetailRecap::pending)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{"pending", {.description = "Servers pending or still running"}}};
  }
};

struct TaskDetail {
  std::string TaskID;
  std::string kind;  // deploy, stop, clear
  std::string TaskStatus = "process";
  std::string started;
  std::string ended;
  std::vector<ServerDetail> servers;
  DetailRecap recap;
  int64_t omitted = 0;  // servers of the request past kMaxDetailServers

  // The recap counted from the servers' states, and for stop and clear the
  // status: "success" when every server's step succeeded, "fail" when one
  // did not, "process" until then.
  void Settle();

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("TaskID", &TaskDetail::TaskID),
                      json::Field("kind", &TaskDetail::kind),
                      json::Field("TaskStatus", &TaskDetail::TaskStatus),
                      json::Field("started", &TaskDetail::started),
                      json::Field("ended", &TaskDetail::ended),
                      json::Field("servers", &TaskDetail::servers),
                      json::Field("recap", &TaskDetail::recap),
                      json::Field("omitted", &TaskDetail::omitted, json::kOmitEmpty)};
  }
  static constexpr auto JsonDocs() {
    return std::array{
        json::KeyDoc{"TaskID", {.example = "3f2a9c1be07d4a55b8e6f0d2c4a1b9e7"}},
        json::KeyDoc{"kind", {.example = "deploy", .choices = "deploy,stop,clear"}},
        json::KeyDoc{"TaskStatus",
                     {.description = "The task record's status for deploy; for stop and clear from the "
                                     "servers' steps",
                      .example = "success",
                      .choices = "process,success,fail"}},
        json::KeyDoc{"started", {.description = "RFC 3339, UTC", .example = "2027-01-03T14:05:39.100Z"}},
        json::KeyDoc{"ended", {.description = "RFC 3339, UTC; empty until the task settles"}},
        json::KeyDoc{"omitted", {.description = "Servers of the request past the record's bound, not listed"}},
    };
  }
};

// One step change, as the stream sends it.
struct StepEvent {
  int64_t seq = 0;
  std::string time;
  std::string hostIp;
  int64_t port = 0;
  std::string step;
  std::string status;
  std::string error;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("seq", &StepEvent::seq),       json::Field("time", &StepEvent::time),
                      json::Field("hostIp", &StepEvent::hostIp), json::Field("port", &StepEvent::port),
                      json::Field("step", &StepEvent::step),     json::Field("status", &StepEvent::status),
                      json::Field("error", &StepEvent::error)};
  }
};

// `t` as RFC 3339 in UTC with milliseconds: 2027-01-03T14:05:39.120Z.
std::string Rfc3339(std::chrono::system_clock::time_point t);

// Where a record and its events live: PREFIX<id>, PREFIX<id>/e/<seq, 10 digits>.
std::string DetailKey(std::string_view prefix, std::string_view id);
std::string EventKey(std::string_view prefix, std::string_view id, int64_t seq);
// The key of the mark written once the task has settled; its value is the final TaskStatus.
std::string EndKey(std::string_view prefix, std::string_view id);
// The end of the range that holds a record, its events and its end mark.
std::string DetailRangeEnd(std::string_view prefix, std::string_view id);

// Reading and writing records through the typed etcd client, on its I/O executor.
class DetailStore {
 public:
  // `prefix`: TaskDetailPrefix; `retention`: TaskDetailRetention.
  DetailStore(const EtcdClient& etcd, vg::Executor io, std::string prefix, std::chrono::seconds retention);

  // A lease of the retention for a new record.
  [[nodiscard]] vg::Awaitable<Result<std::string>> Lease() const;
  // The record, the events not written yet and (when non-empty) the end
  // mark, in one transaction under `lease`.
  [[nodiscard]] vg::Awaitable<Result<void>> Write(const TaskDetail& detail, std::vector<StepEvent> events,
                                                  std::string end, std::string lease) const;
  // The stored record; "not found" when there is none.
  [[nodiscard]] vg::Awaitable<Result<TaskDetail>> Read(std::string id) const;

  const std::string& prefix() const { return prefix_; }
  const vg::Executor& executor() const { return io_; }
  const EtcdClient& etcd() const { return etcd_; }

 private:
  const EtcdClient& etcd_;
  vg::Executor io_;
  const std::string prefix_;
  const std::chrono::seconds retention_;
};

// The error text of Read for a record that is not there.
inline constexpr std::string_view kNoDetail = "no detail record";

}  // namespace vg::tasks
