#include "deploy/settings.hpp"

#include "app/settings.hpp"

namespace vg::deploy {

DeploySettings DeploySettings::From(const app::Settings& s) {
  DeploySettings d;
  d.local_file_path = s.local_file_path;
  d.max_servers = s.max_deploy_servers;
  d.ops_per_request = s.deploy_ops_per_request;
  d.lines_per_request = s.deploy_lines_per_request;
  d.check_passes = s.chain_check_passes;
  d.check_wait = s.chain_check_wait;
  d.check_process = s.chain_check_process;
  d.remote = std::make_shared<const RemoteSettings>(
      RemoteSettings{s.known_hosts_file, s.deploy_allowed_hosts, s.remote_stall_timeout});
  return d;
}

}  // namespace vg::deploy
