#pragma once
// What refuses a request before anything starts: no task is stored and no
// server is dialled for a list that fails here. Each message names the
// serverList entry (counted from 0, as the reader counts) and the reason.
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "deploy/server.hpp"
#include "deploy/settings.hpp"

namespace vg::deploy {

// A deployment's list: every entry has a hostIp, a userName, a port from 1 to
// 65535 and a remoteDir, and passes CheckAllowedTargets; and, when the list
// has any entry, the archive (LocalFilePath) is a regular file that can be
// opened for reading.
[[nodiscard]] Result<void> CheckDeployList(const std::vector<Server>& servers, const DeploySettings& settings);

// Every entry's host is allowed by DeployAllowedHosts. With the setting empty
// nothing is refused here (a host that is neither an address nor a name is
// then refused when it would be dialled, as before).
[[nodiscard]] Result<void> CheckAllowedTargets(const std::vector<Server>& servers, const DeploySettings& settings);

}  // namespace vg::deploy
