#pragma once
// The deployment health check: polls every server for the node process and
// settles the task record with "success" or "fail".
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "deploy/remote.hpp"
#include "deploy/server.hpp"
#include "deploy/settings.hpp"
#include "deploy/step_observer.hpp"
#include "tasks/task.hpp"

namespace vg::deploy {

// What the check uses from outside; tests put recorders in their place.
struct CheckOps {
  std::function<Result<bool>(std::string_view name, const Login& login, std::string_view remote_dir)>
      view = RemoteViewProcIsExist;
  std::function<Result<void>(const tasks::Task&)> put;  // stores the record
  std::function<void(int64_t seconds)> sleep;           // empty: really sleep
  std::function<bool()> broken;  // true once the deployment cannot succeed (a failed copy); empty: never
  StepObserverPtr steps;         // told of each server's check and of the outcome; null: no one
};

// Up to settings.check_passes passes, each after a wait of
// settings.check_wait seconds: when a pass finds the process
// settings.check_process on every server (in its remoteDir, of its login
// user: RunningCheckCommand), "success" is stored and
// the check ends, whether etcd took it or not (the task's owner keeps an
// outcome that etcd missed and writes it once etcd answers); after the last
// pass without that, "fail" is stored. A pass that finds the deployment
// broken stores "fail" at once. Each server's check step begins with the
// first pass and ends "ok" with the first pass that finds its process, or
// "failed" when the check ends without that.
void ChainCheck(const std::vector<Server>& servers, tasks::Task task, const DeploySettings& settings,
                const CheckOps& ops = {});

}  // namespace vg::deploy
