#include "deploy/probe.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "deploy/background.hpp"
#include "deploy/commands.hpp"
#include "deploy/probe_command.hpp"
#include "deploy/remote.hpp"
#include "deploy/targets.hpp"

namespace vg::deploy {
namespace {

// What keeps an entry from being dialled although its host is allowed.
std::string EntryProblem(const Server& s) {
  if (s.Port < 1 || s.Port > 65535) return "port " + std::to_string(s.Port) + " is not a TCP port (1-65535)";
  if (s.UserName.empty()) return "the entry has no userName";
  return {};
}

}  // namespace

LookLimits ProbeLimits(const DeploySettings& settings) {
  const auto stall = std::chrono::milliseconds(std::max<int64_t>(settings.remote->stall_timeout, 1) * 1000);
  return LookLimits{.connect = std::min<std::chrono::milliseconds>(stall, std::chrono::seconds(10)),
                    .stall = std::min<std::chrono::milliseconds>(stall, std::chrono::seconds(10)),
                    .command = std::min<std::chrono::milliseconds>(stall, std::chrono::seconds(15))};
}

ServerProbe ProbeServer(const Server& server, const DeploySettings& settings, std::optional<int64_t> archive_bytes,
                        const std::string& archive_error, const ProbeOps& ops) {
  ServerProbe p;
  p.hostIp = server.HostIp;
  p.port = server.Port;
  p.archiveBytes = archive_bytes;
  auto note = [&p](std::string_view why) {
    if (why.empty()) return;
    if (!p.error.empty()) p.error += "; ";
    p.error += why;
  };
  if (auto ok = CheckTarget(server.HostIp, server.Port, settings.remote->allowed_hosts); !ok) {
    note(ok.error().message);
    return p;
  }
  p.allowed = true;
  if (auto why = EntryProblem(server); !why.empty()) {
    note(why);
    return p;
  }
  // An entry without a usable remoteDir still gets its connection and login
  // checked. A NUL byte would end the command line inside the folder's quotes.
  const bool nul = server.RemoteDir.find('\0') != std::string::npos;
  const bool has_dir = !server.RemoteDir.empty() && !nul;
  const std::string cmd = has_dir ? ProbeCommand(server.RemoteDir,
                                                 RunningCheckCommand(settings.check_process, server.RemoteDir))
                                  : std::string("true");
  Look look = ops.look(LoginOf(server, settings.remote), cmd, ProbeLimits(settings));
  p.reachable = look.reachable;
  p.hostKey = std::string(HostKeyText(look.host_key));
  p.login = look.login;
  note(look.error);
  if (!has_dir) note(nul ? "remoteDir holds a NUL byte" : "the entry has no remoteDir");
  if (look.output && has_dir) {
    ProbeFindings found = ParseProbeOutput(*look.output);
    p.remoteDirWritable = found.writable;
    p.freeBytes = found.free_bytes;
    p.running = found.running.value_or(false);
    if (!found.running) note("whether the node runs there cannot be told");
    if (!found.writable) note("remoteDir cannot be made or written by " + server.UserName);
    if (!found.free_bytes) note("the free space at remoteDir cannot be read");
  }
  if (!archive_bytes) note(archive_error);
  p.fits = p.freeBytes && archive_bytes && *archive_bytes <= *p.freeBytes;
  if (p.freeBytes && archive_bytes && !p.fits) {
    note("the archive (" + std::to_string(*archive_bytes) + " bytes) does not fit in the " +
         std::to_string(*p.freeBytes) + " bytes free");
  }
  return p;
}

ProbeReport ProbeAll(const std::vector<Server>& servers, const DeploySettings& settings, const ProbeOps& ops) {
  std::optional<int64_t> archive_bytes;
  std::string archive_error;
  struct stat st {};
  if (::stat(settings.local_file_path.c_str(), &st) != 0) {
    archive_error = "the local archive " + settings.local_file_path + " cannot be read: " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    archive_error = "the local archive " + settings.local_file_path + " is not a file";
  } else {
    archive_bytes = static_cast<int64_t>(st.st_size);
  }

  ProbeReport report;
  // Each report is written by its own operation into its own place, and read
  // after every operation has put its token.
  auto out = std::make_shared<std::vector<ServerProbe>>(servers.size());
  auto done = MakeChannel();
  OperationShare share(OperationKind::Maintenance, settings.ops_per_request);
  for (size_t i = 0; i < servers.size(); ++i) {
    share.Run([i, out, done, &server = servers[i], &settings, archive_bytes, &archive_error, &ops] {
      try {
        (*out)[i] = ProbeServer(server, settings, archive_bytes, archive_error, ops);
      } catch (const std::exception& e) {
        (*out)[i].hostIp = server.HostIp;
        (*out)[i].port = server.Port;
        (*out)[i].error = std::string("the check failed: ") + e.what();
      }
      done->Put();
    });
  }
  share.Wait(*done, servers.size());
  report.servers = std::move(*out);
  return report;
}

}  // namespace vg::deploy
