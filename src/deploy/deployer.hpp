#pragma once
// Deployment behind one service: the controller hands it a request body and
// gets an outcome. It owns the settings of deployment work, the limit of
// deployment-level tasks alive at once and their reservation, and it stores
// the task records through the task ownership. Made once at start.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/async.hpp"
#include "deploy/health_check.hpp"
#include "deploy/orchestrate.hpp"
#include "deploy/probe.hpp"
#include "deploy/server.hpp"
#include "deploy/settings.hpp"
#include "tasks/task.hpp"
#include "tasks/task_detail.hpp"
#include "tasks/task_owner.hpp"

namespace vg::deploy {

// Stop requests running at once, at most: kRequestThreads on the request
// lane, and past them each on a thread of its own, so that stops stuck on
// silent targets never hold a new one back. A stop past this bound waits
// for a thread of the lane.
inline constexpr int kMaxStopRequests = 256;

// Why a request started nothing.
struct Refusal {
  enum class Why {
    BadList,     // the body is not a server list within its bounds (message: why)
    BadEntry,    // an entry or the archive cannot be deployed (message: which and why; admission.hpp)
    Busy,        // kMaxBackgroundTasks deployment-level tasks are alive
    NotClaimed,  // the task record was not stored (message: etcd's error)
  };
  Why why;
  std::string message;
};
template <class T>
using Outcome = std::expected<T, Refusal>;

// What a stop or clear did before its answer.
struct Maintained {
  int64_t failed = 0;     // servers whose stop failed (stop; a clear is not waited for)
  bool recorded = false;  // its detail record was in etcd
};

class Deployer {
 public:
  // `owners` and `details` (null: no detail records) outlive the deployer
  // and every procedure it starts.
  Deployer(DeploySettings settings, tasks::TaskOwnership& owners, const tasks::DetailStore* details = nullptr);

  // Stores a new task record ("process", with its owner) and starts the
  // deployment and its health check in the background; the task record.
  // Checks every server of a deployment body (read as Deploy reads it, not
  // printed), changing nothing on any: one report per server, in list order.
  // It counts as a deployment-level task while it runs (Busy past them).
  [[nodiscard]] vg::Awaitable<Outcome<ProbeReport>> Probe(std::string body);
  // A list that CheckDeployList refuses stores and starts nothing. Its
  // detail record has the task's id.
  [[nodiscard]] vg::Awaitable<Outcome<tasks::Task>> Deploy(std::string body);
  // Stops the node on every server and waits for it: how many failed. With
  // a `detail_id`, the steps go to a detail record of that id, whose first
  // state (every server pending) is written before anything starts.
  // Stop and Clear do nothing for a list that CheckAllowedTargets refuses.
  [[nodiscard]] vg::Awaitable<Outcome<Maintained>> Stop(std::string body, std::string detail_id = {});
  // Starts clearing every server in the background (a detail record as for Stop).
  [[nodiscard]] vg::Awaitable<Outcome<Maintained>> Clear(std::string body, std::string detail_id = {});

  const DeploySettings& settings() const { return settings_; }

  // The remote operations the procedures use; tests put recorders in their place.
  RemoteOps remote;
  CheckOps check;
  ProbeOps probe;

 private:
  class Places;
  // Prints the body with its passwords masked, and reads it.
  [[nodiscard]] Outcome<ServerList> Read(std::string_view body) const;

  // The detail record of a task, when records are kept; null otherwise.
  StepObserverPtr Record(std::string id, std::string kind, const std::vector<Server>& servers) const;
  // As Record, once its first state is written; `recorded` says whether it was.
  vg::Awaitable<StepObserverPtr> Open(std::string id, std::string kind, const std::vector<Server>& servers,
                                      bool& recorded) const;

  const DeploySettings settings_;
  tasks::TaskOwnership& owners_;
  const tasks::DetailStore* details_;
  // Deployment-level tasks reserved or running; shared with the procedures,
  // which may outlive a request.
  const std::shared_ptr<std::atomic<int>> background_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace vg::deploy
