#include "tasks/task_owner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "tasks/etcd_client.hpp"
#include "tasks/tasks_log.hpp"

namespace vg::tasks {
namespace {

namespace net = boost::asio;

std::string OwnerKey(std::string_view id) { return std::string(kOwnerPrefix) + std::string(id); }

// The ids that the service makes: 32 lower-case hex digits.
bool LooksLikeTaskId(std::string_view key) {
  return key.size() == 32 &&
         std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The task record of a range answer's key; nullopt when it is none.
std::optional<Task> RecordOf(const KeyValue& kv) {
  Task task;
  if (!kv.value || !json::Unmarshal(*kv.value, task)) return std::nullopt;
  return task;
}

vg::Awaitable<void> Sleep(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor);
  t.expires_after(d);
  boost::system::error_code ec;
  co_await t.async_wait(net::redirect_error(vg::kUseAwaitable, ec));
}

// The range end that makes a range request cover every key with `prefix`.
std::string PrefixEnd(std::string prefix) {
  while (!prefix.empty()) {
    if (static_cast<unsigned char>(prefix.back()) < 0xff) {
      prefix.back() = static_cast<char>(prefix.back() + 1);
      return prefix;
    }
    prefix.pop_back();
  }
  return std::string(1, '\0');
}

std::string Identity() {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  return std::to_string(getpid()) + "@" + host;
}

}  // namespace

TaskOwnership::TaskOwnership(const TaskStore& store, std::chrono::seconds ttl, std::chrono::milliseconds poll)
    : store_(store), ttl_(std::max(ttl, std::chrono::seconds(1))), poll_(poll), me_(Identity()) {}

bool TaskOwnership::Mine(const std::string& id) const {
  std::lock_guard lock(mu_);
  return running_.contains(id);
}

std::string TaskOwnership::LeaseId() const {
  std::lock_guard lock(mu_);
  return lease_;
}

void TaskOwnership::Start() {
  net::co_spawn(store_.executor(), KeepAlive(), net::detached);
  net::co_spawn(store_.executor(), Watch(), net::detached);
}

vg::Awaitable<Result<void>> TaskOwnership::Grant() {
  auto granted = co_await etcd().Grant(ttl_);
  if (!granted) co_return std::unexpected(granted.error());
  std::string id = *std::move(granted);
  std::set<std::string> running;
  {
    std::lock_guard lock(mu_);
    lease_ = id;
    running = running_;
  }
  // Tasks that outlived an earlier lease are owned again under the new one.
  for (const auto& task : running) {
    (void)co_await etcd().Put(OwnerKey(task), me_, id);  // as ever: a task without its key is still Mine()
  }
  // A task that ended while its key was being put has had its key removed
  // already: the put above must not outlive it.
  for (const auto& task : running) {
    if (!Mine(task)) (void)co_await Release(task);
  }
  co_return Result<void>{};
}

vg::Awaitable<void> TaskOwnership::KeepAlive() {
  const auto every = std::max(std::chrono::milliseconds(ttl_) / 3, std::chrono::milliseconds(300));
  bool failing = false;  // one line per run of failures, not one per try
  while (true) {
    std::string lease = LeaseId();
    if (lease.empty()) {
      auto g = co_await EnsureLease();
      if (!g && !failing) TasksLog().Error("task lease", {{"err", g.error().message}});
      failing = !g;
    } else {
      auto ttl = co_await etcd().KeepAlive(lease);
      if (ttl) {
        if (ttl->empty() || *ttl == "0") {  // the lease is gone: ask for another
          std::lock_guard lock(mu_);
          if (lease_ == lease) lease_.clear();
          continue;
        }
      }
    }
    co_await Sleep(every);
  }
}

vg::Awaitable<Result<std::set<std::string>>> TaskOwnership::OwnerIds() const {
  std::string prefix(kOwnerPrefix);
  RangeRequest keys{.key = prefix, .range_end = PrefixEnd(prefix), .keys_only = true};
  auto answer = co_await etcd().Range(std::move(keys));
  if (!answer) co_return std::unexpected(answer.error());
  std::set<std::string> ids;
  for (const auto& kv : answer->kvs) {
    if (kv.key && kv.key->starts_with(kOwnerPrefix)) ids.insert(kv.key->substr(kOwnerPrefix.size()));
  }
  co_return ids;
}

vg::Awaitable<void> TaskOwnership::ScanRecords(const std::set<std::string>& owned, Ownerless* seen) {
  const auto now = std::chrono::steady_clock::now();
  Ownerless still;  // what this scan finds, for the next one
  // Task ids are hex digits: their keys lie between "0" and "g".
  std::string from = "0";
  for (int page = 0; page < 100000; ++page) {
    RangeRequest page_of{.key = from, .range_end = "g", .limit = 500};
    auto answer = co_await etcd().Range(std::move(page_of));
    if (!answer || answer->kvs.empty()) break;
    std::string last;
    for (const auto& kv : answer->kvs) {
      const auto& key = kv.key;
      if (!key) continue;
      last = *key;
      if (!LooksLikeTaskId(*key) || owned.contains(*key) || Mine(*key)) continue;
      auto task = RecordOf(kv);
      if (!task || !task->Is(TaskState::Process)) continue;
      if (!seen) {
        (void)co_await Settle(*key, true);  // at start: whoever ran it is gone
        continue;
      }
      // Later, an ownerless record is settled once it has stayed so,
      // unchanged, for a lease's time: by then no owner is coming back.
      const std::string& revision = kv.mod_revision;
      auto it = seen->find(*key);
      const bool same = it != seen->end() && it->second.first == revision;
      if (same && now - it->second.second >= ttl_) {
        (void)co_await Settle(*key, true);
        continue;
      }
      if (still.size() < kMaxOwnerless) still[*key] = {revision, same ? it->second.second : now};
    }
    if (!answer->more || last.empty()) break;
    from = last + std::string(1, '\0');
  }
  if (seen) *seen = std::move(still);
}

vg::Awaitable<void> TaskOwnership::Watch() {
  bool scanned = false;
  std::set<std::string> seen;
  Ownerless ownerless;
  auto last_scan = std::chrono::steady_clock::now();
  while (true) {
    co_await StoreUnsaved();
    auto ids = co_await OwnerIds();
    if (ids) {
      const auto now = std::chrono::steady_clock::now();
      if (!scanned) {
        co_await ScanRecords(*ids, nullptr);
        scanned = true;
        last_scan = now;
      } else {
        if (now - last_scan >= ttl_) {
          co_await ScanRecords(*ids, &ownerless);
          last_scan = now;
        }
        for (const auto& id : seen) {
          // This gateway's own tasks are not orphans: the next lease owns them again.
          if (!ids->contains(id) && !Mine(id)) (void)co_await Settle(id, true);
        }
      }
      seen = std::move(*ids);
    }
    co_await Sleep(poll_);
  }
}

vg::Awaitable<Result<bool>> TaskOwnership::Settle(std::string id, bool require_no_owner) {
  auto wrote = co_await Finish(id, nullptr, require_no_owner);
  if (wrote && *wrote)
    TasksLog().Warn("settled a task whose gateway is gone", {{"task", id}, {"status", StateText(TaskState::Fail)}});
  co_return wrote;
}

vg::Awaitable<Result<bool>> TaskOwnership::Finish(std::string id, const Task* outcome, bool require_no_owner) {
  RangeRequest read{.key = id};
  auto answer = co_await etcd().Range(std::move(read));
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->kvs.empty()) co_return false;
  const KeyValue& kv = answer->kvs.front();
  auto stored = RecordOf(kv);
  if (!stored || !stored->Is(TaskState::Process)) co_return false;
  Task task = *stored;
  if (outcome) {
    task = *outcome;
  } else {
    task.Set(TaskState::Fail);
  }
  auto record = MarshalToString(task);
  if (!record) co_return std::unexpected(record.error());

  // Only over the record as it was read, and, when settling an orphan, only
  // while no owner key exists.
  std::vector<Compare> compare{{id, Compare::Target::ModRevision, kv.mod_revision}};
  if (require_no_owner) compare.push_back({OwnerKey(id), Compare::Target::Version, "0"});
  std::vector<TxnOp> success{{TxnOp::Kind::Put, id, *std::move(record), ""}};
  if (!require_no_owner) success.push_back({TxnOp::Kind::Delete, OwnerKey(id), "", ""});
  co_return co_await etcd().Txn(std::move(compare), std::move(success));
}

vg::Awaitable<void> TaskOwnership::StoreUnsaved() {
  std::map<std::string, Task> unsaved;
  {
    std::lock_guard lock(mu_);
    unsaved = unsaved_;
  }
  for (const auto& [id, task] : unsaved) {
    {
      std::lock_guard lock(mu_);
      running_.erase(id);  // as in StoreBlocking: no new lease puts its key back
    }
    auto wrote = co_await Finish(id, &task, false);
    if (!wrote) {
      std::lock_guard lock(mu_);
      if (unsaved_.contains(id)) running_.insert(id);
      co_return;  // etcd still away: the next look tries again
    }
    {
      std::lock_guard lock(mu_);
      // A later state stored (or kept) meanwhile has the last word.
      auto it = unsaved_.find(id);
      if (it == unsaved_.end()) continue;
      if (it->second.TaskStatus != task.TaskStatus) {
        running_.insert(id);  // that later state is still to be written
        continue;
      }
      unsaved_.erase(it);
    }
    if (*wrote)
      TasksLog().Info("stored a task record that etcd had missed", {{"task", id}, {"status", task.TaskStatus}});
  }
}

vg::Awaitable<Result<std::string>> TaskOwnership::EnsureLease() {
  // Bounded: a request waits this long at most for etcd to give a lease.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::min<std::chrono::milliseconds>(std::chrono::milliseconds(ttl_), kLeaseWait);
  for (;;) {
    bool grant = false;
    {
      std::lock_guard lock(mu_);
      if (!lease_.empty()) co_return lease_;
      // One grant at a time, or a second lease would own keys nobody keeps alive.
      if (!granting_) grant = granting_ = true;
    }
    if (grant) {
      auto g = co_await Grant();
      {
        std::lock_guard lock(mu_);
        granting_ = false;
      }
      if (!g) co_return std::unexpected(g.error());
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return Fail("etcd: no lease to own the task");
    co_await Sleep(std::chrono::milliseconds(50));
  }
}

vg::Awaitable<Result<void>> TaskOwnership::Claim(Task task) {
  auto record = MarshalToString(task);
  if (!record) co_return std::unexpected(record.error());
  // A record is never stored without its owner key: without a lease (etcd
  // was away) the claim waits for one, and fails when none comes.
  for (int attempt = 0;; ++attempt) {
    auto lease = co_await EnsureLease();
    if (!lease) co_return std::unexpected(lease.error());
    std::vector<TxnOp> puts{{TxnOp::Kind::Put, task.TaskID, *record, ""},
                            {TxnOp::Kind::Put, OwnerKey(task.TaskID), me_, *lease}};
    std::vector<Compare> always;
    auto txn = co_await etcd().Txn(std::move(always), std::move(puts));
    if (!txn) {
      // The lease ended meanwhile: once more with a new one.
      if (attempt == 0 && txn.error().message.find("lease not found") != std::string::npos) {
        std::lock_guard lock(mu_);
        if (lease_ == *lease) lease_.clear();
        continue;
      }
      co_return std::unexpected(txn.error());
    }
    std::lock_guard lock(mu_);
    running_.insert(task.TaskID);
    co_return Result<void>{};
  }
}

vg::Awaitable<Result<void>> TaskOwnership::Release(std::string id) {
  co_return co_await etcd().DeleteRange(OwnerKey(id));
}

Result<void> TaskOwnership::StoreBlocking(const Task& task) {
  const auto settled = [&task] {
    return Fail("etcd: the task record was settled meanwhile; outcome " + task.TaskStatus + " not stored");
  };
  bool mine = false;
  {
    std::lock_guard lock(mu_);
    if (settled_elsewhere_.contains(task.TaskID)) return settled();
    mine = running_.contains(task.TaskID);
  }
  if (task.Is(TaskState::Process) || !mine) return store_.PutBlocking(task);
  {
    // Not running any more before the write that removes its owner key, so
    // that a new lease (Grant) does not put the key back after it.
    std::lock_guard lock(mu_);
    running_.erase(task.TaskID);
  }
  // The outcome is written only over a record that still says "process": a
  // gateway that lost etcd for longer than its lease may find its task
  // settled by another one, and a settled task is never written again.
  Result<bool> wrote = Fail("etcd: no answer");
  try {
    wrote = net::co_spawn(store_.executor(), Finish(task.TaskID, &task, false), net::use_future).get();
  } catch (const std::exception& e) {
    wrote = Fail(std::string("etcd: ") + e.what());
  }
  if (!wrote) {
    {
      std::lock_guard lock(mu_);
      running_.insert(task.TaskID);  // still this gateway's until etcd takes the outcome
      unsaved_[task.TaskID] = task;
    }
    TasksLog().Error("task record not stored; written again once etcd answers",
                     {{"task", task.TaskID}, {"status", task.TaskStatus}, {"err", wrote.error().message}});
    return std::unexpected(wrote.error());
  }
  {
    std::lock_guard lock(mu_);
    unsaved_.erase(task.TaskID);
    running_.erase(task.TaskID);
    if (!*wrote) settled_elsewhere_.insert(task.TaskID);
  }
  if (*wrote) return Result<void>{};
  TasksLog().Warn("task settled meanwhile by another gateway; its outcome is not stored",
                  {{"task", task.TaskID}, {"status", task.TaskStatus}});
  try {
    auto released = net::co_spawn(store_.executor(), Release(task.TaskID), net::use_future).get();
    if (!released) TasksLog().Error("task owner key", {{"task", task.TaskID}, {"err", released.error().message}});
  } catch (const std::exception& e) {
    TasksLog().Error("task owner key", {{"task", task.TaskID}, {"err", e.what()}});
  }
  return settled();
}

void TaskOwnership::SettleOwnBlocking(std::chrono::milliseconds limit) {
  std::set<std::string> running;
  std::string lease;
  {
    std::lock_guard lock(mu_);
    running = running_;
    lease = lease_;
  }
  auto done = net::co_spawn(store_.executor(), SettleOwn(std::move(running), std::move(lease)), net::use_future);
  done.wait_for(limit);
}

vg::Awaitable<void> TaskOwnership::SettleOwn(std::set<std::string> running, std::string lease) {
  // Outcomes known but not stored yet go first: they are truer than "fail".
  co_await StoreUnsaved();
  for (const auto& id : running) {
    auto r = co_await Settle(id, false);
    if (!r) TasksLog().Error("settling a task at stop", {{"task", id}, {"err", r.error().message}});
  }
  if (!lease.empty()) (void)co_await etcd().Revoke(std::move(lease));  // stopping: the lease ends anyway
}

}  // namespace vg::tasks
