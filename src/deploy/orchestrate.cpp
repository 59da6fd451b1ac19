#include "deploy/orchestrate.hpp"

#include <atomic>
#include <map>

#include "app/log.hpp"
#include "deploy/background.hpp"
#include "deploy/commands.hpp"
#include "deploy/output.hpp"

namespace vg::deploy {
void StartAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops,
              DeployProgress* progress) {
  LineBudgetScope lines(MakeLineBudget(settings.lines_per_request));
  OperationShare share(OperationKind::Deploy, settings.ops_per_request);
  std::string seeds, peers;
  std::map<size_t, CmdInfo> prepared;
  auto done = MakeChannel();
  for (size_t p = 0; p < servers.size(); ++p) {
    const Server& s = servers[p];
    AppendListItem(seeds, s.SeedURL);
    AppendListItem(peers, s.PeerURL);
    CmdInfo info = CommandFor(s, DirCommand(s.RemoteDir), settings.remote);
    if (auto r = ops.exec(info); !r) {
      // Later servers get neither copy nor start.
      PrintLine(r.error().message);
      break;
    }
    ScpInfo scp = CopyFor(s, settings.local_file_path, settings.remote);
    share.Run([scp = std::move(scp), done, copy = ops.scp] { copy(scp, done); });
    prepared.emplace(p, std::move(info));
  }
  share.Wait(*done, prepared.size());
  if (progress && done->failed() > 0) progress->copy_failed.store(true);
  for (auto& [p, info] : prepared) {
    info.cmd = StartCommand(info.remoteDir, static_cast<int64_t>(p) + 1, seeds, peers);
    (void)ops.exec(info);  // seen only in RemoteExec's own lines and by the health check
  }
}

int64_t StopAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops) {
  LineBudgetScope lines(MakeLineBudget(settings.lines_per_request));
  OperationShare share(OperationKind::Maintenance, settings.ops_per_request);
  auto failed = std::make_shared<std::atomic<int64_t>>(0);
  auto done = MakeChannel();
  for (const Server& s : servers) {
    CmdInfo info = CommandFor(s, StopCommand(settings.check_process, s.RemoteDir), settings.remote);
    share.Run([info = std::move(info), failed, done, exec = ops.exec] {
      bool ok = false;
      try {
        ok = exec(info).has_value();
      } catch (const std::exception&) {
      }
      if (!ok) failed->fetch_add(1);
      done->Put();
    });
  }
  share.Wait(*done, servers.size());
  return failed->load();
}

void ClearAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops) {
  LineBudgetScope lines(MakeLineBudget(settings.lines_per_request));
  for (const Server& s : servers) {
    (void)ops.exec(CommandFor(s, ClearCommand(s.RemoteDir), settings.remote));
  }
}

}  // namespace vg::deploy
