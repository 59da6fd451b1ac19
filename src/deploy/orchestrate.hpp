#pragma once
// Deploy, stop and clear: the procedures that act on a request's server list,
// only through the remote operations.
#include <cstdint>
#include <functional>
#include <memory>

#include "deploy/remote.hpp"
#include "deploy/server.hpp"

namespace vg::deploy {

// The remote operations the procedures use; tests put recorders in their place.
struct RemoteOps {
  std::function<Result<void>(const CmdInfo&)> exec = RemoteExec;
  std::function<void(const ScpInfo&, const ChannelPtr&)> scp = remoteScp;
};

using ServersPtr = std::shared_ptr<const std::vector<Server>>;

// Prepares the directory of each server in order (stopping at the first that
// fails), copies the archive to the prepared ones side by side, waits for the
// copies, then starts a node on each prepared server with its 1-based
// position and the seed and peer lists of the prepared servers.
void StartAll(const std::vector<Server>& servers, const RemoteOps& ops = {});
// Runs the stop command on every server at once; returns how many failed.
int64_t StopAll(const std::vector<Server>& servers, const RemoteOps& ops = {});
// Runs the clear command on every server, one after another.
void ClearAll(const std::vector<Server>& servers, const RemoteOps& ops = {});

}  // namespace vg::deploy
