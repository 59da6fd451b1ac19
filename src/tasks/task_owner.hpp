#pragma once
// Ownership of running deployment tasks when several gateways share one etcd
// cluster. The gateway that runs a task's background work keeps a key of its
// own for it, "vgate-owner/<TaskID>", bound to an etcd lease that it keeps
// alive. A gateway that dies stops renewing; its keys go with the lease.
//
// Every gateway looks for owner keys that disappear, and for "process"
// records that have none (at start, and then once a lease's time: those that
// stayed so, unchanged, for that long), and settles such an orphan once: the
// stored status becomes "fail", the record's other fields kept, through a
// transaction that compares the record's revision, so that of several
// gateways only one writes it.
//
// The task record itself is stored exactly as before; the owner keys are
// extra, and the '/' in their prefix keeps them apart from any task id.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/async.hpp"
#include "base/error.hpp"
#include "tasks/task.hpp"

namespace vg::tasks {

inline constexpr std::string_view kOwnerPrefix = "vgate-owner/";
// Longest wait of a claim for a lease.
inline constexpr std::chrono::milliseconds kLeaseWait{10000};
// Ownerless "process" records remembered between two looks, at most.
inline constexpr size_t kMaxOwnerless = 10000;

class TaskOwnership {
 public:
  // `ttl`: the lease's time to live; `poll`: how often owner keys are read.
  TaskOwnership(const TaskStore& store, std::chrono::seconds ttl, std::chrono::milliseconds poll);

  // Starts keeping the lease alive and looking for orphans (on the store's
  // I/O executor); the first look scans every "process" record.
  void Start();

  // Stores a new task record together with its owner key, in one
  // transaction. Without a lease (etcd was down when it was asked for) it
  // asks for one and waits for it, at most the lease's TTL or kLeaseWait,
  // and fails when none comes: no record is ever stored without an owner.
  [[nodiscard]] vg::Awaitable<Result<void>> Claim(Task task);

  // Stores a later state of a task; once it is final ("success", "fail") the
  // owner key goes. From a thread that is not an I/O thread.
  //
  // A final state of this gateway's task is written only over a record that
  // still says "process": one that another gateway settled meanwhile (this
  // one lost etcd for longer than its lease) stays as it is, and the answer
  // is an error that says so, then and for any later state.
  //
  // A final state that etcd does not take (etcd away) is kept and written
  // again on every look for orphans, and at stop, until etcd takes it or a
  // later state of the task is stored: the task never stays "process" while
  // this gateway lives, and the lease keeps it from the others meanwhile.
  [[nodiscard]] Result<void> StoreBlocking(const Task& task);

  // Stopping: settles this gateway's running tasks and gives the lease back.
  // From a thread that is not an I/O thread; bounded by `limit`.
  void SettleOwnBlocking(std::chrono::milliseconds limit);

  // The gateway's lease, asked for when there is none (as Claim does): keys
  // that must go when this gateway dies are bound to it.
  [[nodiscard]] vg::Awaitable<Result<std::string>> GatewayLease() { return EnsureLease(); }

  // Settles the task if it is still "process": true when this call wrote it.
  [[nodiscard]] vg::Awaitable<Result<bool>> Settle(std::string id, bool require_no_owner);

 private:
  vg::Awaitable<void> KeepAlive();
  vg::Awaitable<void> Watch();
  [[nodiscard]] vg::Awaitable<Result<void>> Grant();
  [[nodiscard]] vg::Awaitable<Result<std::set<std::string>>> OwnerIds() const;
  // id -> (mod_revision, when first seen so) of ownerless "process" records.
  using Ownerless = std::map<std::string, std::pair<std::string, std::chrono::steady_clock::time_point>>;
  // Settles the ownerless "process" records (not this gateway's): all of them
  // when `seen` is null (at start), else those that `seen` holds unchanged
  // since a lease's time; `seen` then becomes what this scan found.
  vg::Awaitable<void> ScanRecords(const std::set<std::string>& owned, Ownerless* seen);
  // The lease, asked for when there is none (one grant at a time).
  [[nodiscard]] vg::Awaitable<Result<std::string>> EnsureLease();
  [[nodiscard]] vg::Awaitable<Result<void>> Release(std::string id);
  // Writes `outcome` (or, when null, the stored record with the status "fail")
  // if the stored record is still "process", and with it deletes the owner
  // key unless `require_no_owner`, which instead makes an owner key stop it.
  // True when this call wrote it.
  [[nodiscard]] vg::Awaitable<Result<bool>> Finish(std::string id, const Task* outcome, bool require_no_owner);
  // Writes again the final states that etcd did not take.
  vg::Awaitable<void> StoreUnsaved();
  vg::Awaitable<void> SettleOwn(std::set<std::string> running, std::string lease);
  const EtcdClient& etcd() const { return store_.etcd(); }
  std::string LeaseId() const;
  bool Mine(const std::string& id) const;

  const TaskStore& store_;
  const std::chrono::seconds ttl_;
  const std::chrono::milliseconds poll_;
  const std::string me_;  // who holds the owner keys (for people reading etcd)
  mutable std::mutex mu_;
  std::string lease_;                        // decimal lease id; empty: none
  bool granting_ = false;                    // a grant is under way
  std::set<std::string> running_;            // this gateway's tasks that are not final
  std::map<std::string, Task> unsaved_;      // final states of running_ tasks not stored yet
  std::set<std::string> settled_elsewhere_;  // tasks of this gateway that another one settled
};

}  // namespace vg::tasks
