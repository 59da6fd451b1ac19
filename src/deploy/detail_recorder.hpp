#pragma once
// The detail record of one deploy, stop or clear, built from the steps the
// procedures report and written to etcd as it changes. Writes run on the
// store's I/O executor, one at a time per record: changes that come while a
// write is under way go together into the next one, so a burst of steps
// costs a few writes and no procedure ever waits for etcd. A write that
// fails is logged once and changes nothing of the deployment.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async.hpp"
#include "deploy/server.hpp"
#include "deploy/step_observer.hpp"
#include "tasks/task_detail.hpp"

namespace vg::deploy {

class DetailRecorder : public StepObserver, public std::enable_shared_from_this<DetailRecorder> {
 public:
  // A record of `kind` (deploy, stop, clear) for the servers, every one
  // pending, written at once. `store` outlives the recorder's writes.
  static std::shared_ptr<DetailRecorder> Start(const tasks::DetailStore& store, std::string id, std::string kind,
                                               const std::vector<Server>& servers);
  // As Start, but done once the first state has been written (or could not
  // be): a request answered after it can point at a record that is there.
  static vg::Awaitable<std::shared_ptr<DetailRecorder>> Open(const tasks::DetailStore& store, std::string id,
                                                             std::string kind, const std::vector<Server>& servers);

  // Whether a state of the record has been written to etcd.
  bool Written() const;

  void Began(size_t server, Step step) override;
  void Ended(size_t server, Step step, const Error* error, std::string_view output) override;
  void Settled(std::string_view status) override;

  // The record as it stands (tests).
  tasks::TaskDetail Snapshot() const;

  DetailRecorder(const tasks::DetailStore& store, tasks::TaskDetail detail);

 private:
  // Under mu_: adds the event and has the record written.
  void ChangedLocked(size_t server, std::string_view step, std::string_view status, std::string_view error);
  void ScheduleLocked();
  vg::Awaitable<void> Flush();
  // The record of the servers, every one pending, not written yet.
  static std::shared_ptr<DetailRecorder> Make(const tasks::DetailStore& store, std::string id, std::string kind,
                                              const std::vector<Server>& servers);

  const tasks::DetailStore& store_;
  mutable std::mutex mu_;
  tasks::TaskDetail detail_;
  // Per server: the health check's news that came before the server's
  // start had ended, told once it has.
  static constexpr int kCheckWanted = 1, kCheckFound = 2;
  std::vector<int> checks_;
  std::vector<tasks::StepEvent> pending_;  // events not written yet
  int64_t seq_ = 0;
  std::string end_;  // the final status, once settled
  bool end_written_ = false;
  bool written_ = false;
  bool dirty_ = false;
  bool flushing_ = false;
  bool warned_ = false;
  std::string lease_;
};

}  // namespace vg::deploy
