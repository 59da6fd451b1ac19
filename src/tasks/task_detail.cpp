/*
 * Builds the detail record of a task and stores it in etcd with its step events and end mark.
 * Settle derives the counts and status from the server states; the key functions place everything
 * of one task in one contiguous key range. A writer obtains a lease first and passes it to each
 * Write, which ties the keys to that lease.
 */
#include "tasks/task_detail.hpp"

#include <cstdio>
#include <ctime>

namespace vg::tasks {

void TaskDetail::Settle() {
  recap = {};
  bool all_ok = true, open = false;
  for (const auto& s : servers) {
    if (s.state == "ok") {
      ++recap.ok;
    } else if (s.state == "failed") {
      ++recap.failed;
    } else if (s.state == "unreachable") {
      ++recap.unreachable;
    } else {
      ++recap.pending;
    }
    all_ok = all_ok && s.state == "ok";
    open = open || s.state == "pending" || s.state == "running";
  }
  // The recap above is filled for a deploy as well; only the status is left alone.
  if (kind == "deploy") return;  // the task record holds a deployment's status
  if (open) {
    TaskStatus = "process";
  } else {
    // With ok, failed and running the status stays "process"; once the last one is ok it becomes
    // "fail". An empty server list gives "success".
    TaskStatus = all_ok ? "success" : "fail";
  }
}

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  // Whole milliseconds are split into seconds and a remainder: 1500 gives second 1 and ".500".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string DetailKey(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key += id;
  return key;
}

std::string EventKey(std::string_view prefix, std::string_view id, int64_t seq) {
  char digits[24];
  // Zero padding makes etcd's byte order follow the numbers: 9 and 10 become 0000000009 and
  // 0000000010, where bare digits would put 10 first. This holds up to ten digits.
  std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(seq));
  return DetailKey(prefix, id) + "/e/" + digits;
}

// Sorts after every event key, since '/' is below 'n' in "/e/" against "/en".
std::string EndKey(std::string_view prefix, std::string_view id) { return DetailKey(prefix, id) + "/end"; }

// '/' + 1 is '0': the range [PREFIX<id>, PREFIX<id>0) holds the record and
// every key under "PREFIX<id>/", and no other task's id (ids have a fixed length).
std::string DetailRangeEnd(std::string_view prefix, std::string_view id) { return DetailKey(prefix, id) + "0"; }

// Keeps only a reference to the client, which must outlive this store.
DetailStore::DetailStore(const EtcdClient& etcd, vg::Executor io, std::string prefix, std::chrono::seconds retention)
    : etcd_(etcd), io_(std::move(io)), prefix_(std::move(prefix)), retention_(retention) {}

vg::Awaitable<Result<std::string>> DetailStore::Lease() const { co_return co_await etcd_.Grant(retention_); }

vg::Awaitable<Result<void>> DetailStore::Write(const TaskDetail& detail, std::vector<StepEvent> events, std::string end,
                                               std::string lease) const {
  auto record = json::Marshal(detail);
  if (!record) co_return std::unexpected(record.error());
  std::vector<TxnOp> ops;
  ops.push_back(TxnOp{TxnOp::Kind::Put, DetailKey(prefix_, detail.TaskID), *std::move(record), lease});
  for (const auto& e : events) {
    auto text = json::Marshal(e);
    // An event that cannot be marshalled is skipped, while a failing record stops the whole write.
    if (!text) continue;
    ops.push_back(TxnOp{TxnOp::Kind::Put, EventKey(prefix_, detail.TaskID, e.seq), *std::move(text), lease});
  }
  if (!end.empty()) ops.push_back(TxnOp{TxnOp::Kind::Put, EndKey(prefix_, detail.TaskID), std::move(end), lease});
  // With no compares the success branch runs unconditionally, so the returned bool carries no news
  // and only an error matters.
  std::vector<Compare> none;
  auto r = co_await etcd_.Txn(std::move(none), std::move(ops));
  if (!r) co_return std::unexpected(r.error());
  co_return Result<void>{};
}

vg::Awaitable<Result<TaskDetail>> DetailStore::Read(std::string id) const {
  RangeRequest req{.key = DetailKey(prefix_, id)};
  auto answer = co_await etcd_.Range(std::move(req));
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->kvs.empty()) co_return Fail(std::string(kNoDetail));
  const auto& value = answer->kvs.front().value;
  if (!value) co_return std::unexpected(value.error());
  TaskDetail detail;
  if (auto r = json::Unmarshal(*value, detail); !r) co_return std::unexpected(r.error());
  co_return detail;
}

}  // namespace vg::tasks
