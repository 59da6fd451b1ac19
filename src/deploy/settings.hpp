#pragma once
// The settings of deployment work, handed to the deployer once at start: the
// procedures and the remote operations read them from here, never from the
// process-wide configuration, so tests give each case its own.
#include <cstdint>
#include <memory>
#include <string>

namespace vg::app {
struct Settings;
}

namespace vg::deploy {

// What a remote operation needs besides the server's login data.
struct RemoteSettings {
  std::string known_hosts_file = "conf/known_hosts";  // KnownHostsFile
  std::string allowed_hosts;                          // DeployAllowedHosts; empty: any valid target
  int64_t stall_timeout = 60;                         // RemoteStallTimeout, seconds
};
using RemoteSettingsPtr = std::shared_ptr<const RemoteSettings>;

struct DeploySettings {
  std::string local_file_path = "vantrel.tgz";  // LocalFilePath: the archive copied to each server
  int64_t max_servers = 256;                    // MaxDeployServers: entries of one serverList
  int64_t ops_per_request = 8;                  // DeployOpsPerRequest
  int64_t lines_per_request = 2000;             // DeployLinesPerRequest
  int64_t check_passes = 20;                    // ChainCheckPasses
  int64_t check_wait = 15;                      // ChainCheckWait, seconds
  std::string check_process = "vantrel";        // ChainCheckProcess
  RemoteSettingsPtr remote = std::make_shared<const RemoteSettings>();

  // The deployment part of the configuration.
  static DeploySettings From(const app::Settings& s);
};

}  // namespace vg::deploy
