#include "deploy/health_check.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/log.hpp"
#include "deploy/background.hpp"
#include "deploy/output.hpp"
#include "deploy/remote.hpp"
#include "metrics/service.hpp"

namespace vg::deploy {

void ChainCheck(const std::vector<Server>& servers, tasks::Task task, const DeploySettings& settings,
                const CheckOps& ops) {
  LineBudgetScope lines(MakeLineBudget(settings.lines_per_request));
  OperationShare share(OperationKind::Deploy, settings.ops_per_request);
  // At least one pass, so every check ends with a stored outcome.
  const int64_t passes = std::max<int64_t>(settings.check_passes, 1);
  const int64_t wait = std::max<int64_t>(settings.check_wait, 0);
  const std::string process = settings.check_process;
  const int64_t n = static_cast<int64_t>(servers.size());
  auto done = MakeChannel();
  StepObserver* steps = ops.steps.get();
  // Per server: found running by some pass, and the last pass's error. Each
  // slot is written by its server's operation only, and read here after the
  // pass's Wait.
  auto found = std::make_shared<std::vector<char>>(servers.size(), 0);
  auto errors = std::make_shared<std::vector<std::string>>(servers.size());
  for (size_t i = 0; i < servers.size(); ++i) NoteBegan(steps, i, Step::Check);

  // Once a pass has found every server running the outcome is "success":
  // a store that etcd refused is tried again in the next pass, and no later
  // pass turns it into "fail" (the task's owner keeps it and writes it once
  // etcd answers, when the passes run out first).
  bool succeeded = false;
  int64_t ran = 0;  // passes that looked
  for (int64_t k = 1; k <= passes; ++k) {
    if (ops.sleep) {
      ops.sleep(wait);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(wait));
    }
    if (!succeeded && ops.broken && ops.broken()) break;
    auto running = std::make_shared<std::atomic<int64_t>>(0);
    for (size_t i = 0; i < servers.size(); ++i) {
      share.Run([login = LoginOf(servers[i], settings.remote), dir = servers[i].RemoteDir, process, running, done,
                 view = ops.view, i, found, errors, observer = ops.steps] {
        bool up = false;
        try {
          auto r = view(process, login, dir);
          up = r.has_value() && *r;
          (*errors)[i] = r ? std::string() : r.error().message;
        } catch (const std::exception& e) {
          (*errors)[i] = e.what();
        }
        if (up && !(*found)[i]) {
          (*found)[i] = 1;
          NoteEnded(observer.get(), i, Step::Check, Result<void>{});
        }
        // Printed lines: the operands separated by one blank.
        PrintLine(std::string("value========: ") + (up ? "true" : "false"));
        if (up) running->fetch_add(1);
        done->Put();
      });
    }
    share.Wait(*done, servers.size());
    ++ran;
    if (running->load() == n && !succeeded && ops.broken && ops.broken()) break;
    if (running->load() == n || succeeded) {
      succeeded = true;
      task.Set(tasks::TaskState::Success);
      PrintLine("task: &{" + task.TaskID + " " + task.TaskStatus + " " + task.TaskDescription + "}");
      auto r = ops.put(task);
      if (r) {
        PrintLine("putData sucess!");
        break;
      }
      PrintLine("err==========: " + r.error().message);
    }
  }
  if (!succeeded) {
    task.Set(tasks::TaskState::Fail);
    (void)ops.put(task);  // the check ends whether this store works or not
  }
  for (size_t i = 0; i < servers.size(); ++i) {
    if ((*found)[i]) continue;
    const std::string& e = (*errors)[i];
    NoteEnded(steps, i, Step::Check,
              Fail(!e.empty() ? e : "no process " + process + " found in " + std::to_string(ran) + " passes"));
  }
  metrics::DeployTaskStatus(task.TaskStatus);
  NoteSettled(steps, task.TaskStatus);
}

}  // namespace vg::deploy
