#include "deploy/admission.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/strings.hpp"
#include "deploy/targets.hpp"

namespace vg::deploy {
namespace {

const RemoteSettings& RemoteOf(const DeploySettings& settings) {
  static const RemoteSettings kDefaults;
  return settings.remote ? *settings.remote : kDefaults;
}

Error EntryError(size_t i, std::string_view why) {
  return Error{"serverList entry " + std::to_string(i) + ": " + std::string(why)};
}

Result<void> CheckTargetOf(size_t i, const Server& s, const RemoteSettings& remote) {
  if (app::Trim(remote.allowed_hosts).empty()) return {};
  if (CheckTarget(s.HostIp, s.Port, remote.allowed_hosts)) return {};
  // Only a valid host is shown: it holds nothing that could forge a line.
  if (!IsIpAddress(s.HostIp) && !IsHostName(s.HostIp)) {
    return std::unexpected(EntryError(i, "hostIp is not an IP address or a host name"));
  }
  return std::unexpected(EntryError(i, "host " + s.HostIp + " is not in DeployAllowedHosts"));
}

// Opened and closed again: what the copies will open later.
Result<void> CheckArchive(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail("LocalFilePath " + path + " cannot be read: " + std::strerror(errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return Fail("LocalFilePath " + path + " is not a regular file");
  return {};
}

}  // namespace

Result<void> CheckDeployList(const std::vector<Server>& servers, const DeploySettings& settings) {
  const RemoteSettings& remote = RemoteOf(settings);
  for (size_t i = 0; i < servers.size(); ++i) {
    const Server& s = servers[i];
    if (s.HostIp.empty()) return std::unexpected(EntryError(i, "hostIp is missing"));
    if (s.UserName.empty()) return std::unexpected(EntryError(i, "userName is missing"));
    if (s.Port == 0) return std::unexpected(EntryError(i, "port is missing or 0"));
    if (s.Port < 1 || s.Port > 65535) {
      return std::unexpected(EntryError(i, "port " + std::to_string(s.Port) + " is not from 1 to 65535"));
    }
    if (s.RemoteDir.empty()) return std::unexpected(EntryError(i, "remoteDir is empty"));
    if (auto r = CheckTargetOf(i, s, remote); !r) return r;
  }
  if (servers.empty()) return {};  // nothing is copied
  return CheckArchive(settings.local_file_path);
}

Result<void> CheckAllowedTargets(const std::vector<Server>& servers, const DeploySettings& settings) {
  for (size_t i = 0; i < servers.size(); ++i) {
    if (auto r = CheckTargetOf(i, servers[i], RemoteOf(settings)); !r) return r;
  }
  return {};
}

}  // namespace vg::deploy
