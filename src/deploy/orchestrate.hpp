#pragma once
// Deploy, stop and clear: the procedures that act on a request's server list,
// only through the remote operations.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "deploy/remote.hpp"
#include "deploy/server.hpp"
#include "deploy/settings.hpp"
#include "deploy/step_observer.hpp"

namespace vg::deploy {

// The remote operations the procedures use; tests put recorders in their place.
struct RemoteOps {
  std::function<Result<void>(const CmdInfo&)> exec = RemoteExec;
  std::function<void(const ScpInfo&, const ChannelPtr&)> scp = remoteScp;
  StepObserverPtr steps;  // told of every server's steps; null: no one
};

using ServersPtr = std::shared_ptr<const std::vector<Server>>;

// What StartAll tells the health check of the same deployment: a copy that
// failed (the archive changed meanwhile, a transfer that broke or stalled)
// leaves a server with no archive or a mixed one, so the deployment is not a
// success whatever runs there.
struct DeployProgress {
  std::atomic<bool> copy_failed{false};
};

// Prepares the directory of each server in order (stopping at the first that
// fails), copies the archive to the prepared ones side by side, waits for the
// copies, then starts a node on each prepared server with its 1-based
// position and the seed and peer lists of the prepared servers. A failed copy
// is marked in `progress` (when given) as soon as the copies have ended.
// The archive is settings.local_file_path.
void StartAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops = {},
              DeployProgress* progress = nullptr);
// Runs the stop command on every server at once (it signals only the nodes
// that the health check counts: StopCommand) (on the places of stop and
// clear, apart from deployments); returns how many failed.
int64_t StopAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops = {});
// Runs the clear command on every server, one after another.
void ClearAll(const std::vector<Server>& servers, const DeploySettings& settings, const RemoteOps& ops = {});

}  // namespace vg::deploy
