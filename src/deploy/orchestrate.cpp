#include "deploy/orchestrate.hpp"

#include <atomic>
#include <map>

#include "app/log.hpp"
#include "deploy/background.hpp"
#include "deploy/commands.hpp"
#include "deploy/output.hpp"

namespace vg::deploy {
namespace {

// A command's outcome when it threw (only a recorder of the tests does).
Result<void> Exec(const RemoteOps& ops, const CmdInfo& info) {
  try {
    return ops.exec(info);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

void StartAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops,
              DeployProgress* progress) {
  LineBudgetScope lines(MakeLineBudget(settings.lines_per_request));
  OperationShare share(OperationKind::Deploy, settings.ops_per_request);
  StepObserver* steps = ops.steps.get();
  std::string seeds, peers;
  std::map<size_t, CmdInfo> prepared;
  auto done = MakeChannel();
  for (size_t p = 0; p < servers.size(); ++p) {
    const Server& s = servers[p];
    AppendListItem(seeds, s.SeedURL);
    AppendListItem(peers, s.PeerURL);
    CmdInfo info = CommandFor(s, DirCommand(s.RemoteDir), settings.remote);
    ExecReport report;
    info.report = &report;
    NoteBegan(steps, p, Step::Connect);
    auto r = ops.exec(info);
    info.report = nullptr;
    // The directory command connects first: a failure before the session
    // was authenticated is the connection's.
    NoteEnded(steps, p, Step::Connect, r || report.connected ? Result<void>{} : r);
    if (r || report.connected) {
      NoteBegan(steps, p, Step::Mkdir);
      NoteEnded(steps, p, Step::Mkdir, r, report.output);
    }
    if (!r) {
      // Later servers get neither copy nor start.
      PrintLine(r.error().message);
      break;
    }
    ScpInfo scp = CopyFor(s, settings.local_file_path, settings.remote);
    share.Run([scp = std::move(scp), done, copy = ops.scp, p, observer = ops.steps]() mutable {
      // The copy puts its token into a channel of its own first, so that its
      // step has ended before the waiting side hears of it.
      auto mine = MakeChannel();
      ExecReport report;
      scp.report = &report;
      NoteBegan(observer.get(), p, Step::Copy);
      copy(scp, mine);
      mine->Wait(1);
      const bool failed = mine->failed() > 0;
      NoteEnded(observer.get(), p, Step::Copy,
                failed ? Fail(report.error.empty() ? std::string("copy failed") : report.error) : Result<void>{});
      failed ? done->PutFailed() : done->Put();
    });
    prepared.emplace(p, std::move(info));
  }
  share.Wait(*done, prepared.size());
  if (progress && done->failed() > 0) progress->copy_failed.store(true);
  for (auto& [p, info] : prepared) {
    info.cmd = StartCommand(info.remoteDir, static_cast<int64_t>(p) + 1, seeds, peers);
    ExecReport report;
    info.report = &report;
    NoteBegan(steps, p, Step::Start);
    // The outcome goes to the detail record and the health check sees the node.
    auto r = ops.exec(info);
    NoteEnded(steps, p, Step::Start, r, report.output);
    info.report = nullptr;
  }
}

int64_t StopAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops) {
  LineBudgetScope lines(MakeLineBudget(settings.lines_per_request));
  OperationShare share(OperationKind::Maintenance, settings.ops_per_request);
  auto failed = std::make_shared<std::atomic<int64_t>>(0);
  auto done = MakeChannel();
  for (size_t p = 0; p < servers.size(); ++p) {
    CmdInfo info = CommandFor(servers[p], StopCommand(settings.check_process, servers[p].RemoteDir), settings.remote);
    share.Run([info = std::move(info), failed, done, ops, p]() mutable {
      ExecReport report;
      info.report = &report;
      NoteBegan(ops.steps.get(), p, Step::Stop);
      auto r = Exec(ops, info);
      NoteEnded(ops.steps.get(), p, Step::Stop, r, report.output);
      if (!r) failed->fetch_add(1);
      done->Put();
    });
  }
  share.Wait(*done, servers.size());
  return failed->load();
}

void ClearAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops) {
  LineBudgetScope lines(MakeLineBudget(settings.lines_per_request));
  for (size_t p = 0; p < servers.size(); ++p) {
    CmdInfo info = CommandFor(servers[p], ClearCommand(servers[p].RemoteDir), settings.remote);
    ExecReport report;
    info.report = &report;
    NoteBegan(ops.steps.get(), p, Step::Clear);
    auto r = Exec(ops, info);
    NoteEnded(ops.steps.get(), p, Step::Clear, r, report.output);
  }
}

}  // namespace vg::deploy
