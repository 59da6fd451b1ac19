#pragma once
// The server check (checkChain): for each server of a deployment body, what
// a deployment there would meet, found without creating, copying, starting
// or stopping anything. Servers are looked at side by side, each within its
// time bounds; a server that DeployAllowedHosts refuses is never dialled.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "deploy/probe_session.hpp"
#include "deploy/server.hpp"
#include "deploy/settings.hpp"
#include "json/json.hpp"

namespace vg::deploy {

struct ServerProbe {
  std::string hostIp;
  int64_t port = 0;
  bool allowed = false;
  bool reachable = false;
  std::string hostKey;  // "trusted", "unknown", "changed"; "" when no key was seen
  bool login = false;
  bool remoteDirWritable = false;
  std::optional<int64_t> freeBytes;
  std::optional<int64_t> archiveBytes;
  bool fits = false;
  bool running = false;
  std::string error;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("hostIp", &ServerProbe::hostIp),
                      json::Field("port", &ServerProbe::port),
                      json::Field("allowed", &ServerProbe::allowed),
                      json::Field("reachable", &ServerProbe::reachable),
                      json::Field("hostKey", &ServerProbe::hostKey),
                      json::Field("login", &ServerProbe::login),
                      json::Field("remoteDirWritable", &ServerProbe::remoteDirWritable),
                      json::Field("freeBytes", &ServerProbe::freeBytes),
                      json::Field("archiveBytes", &ServerProbe::archiveBytes),
                      json::Field("fits", &ServerProbe::fits),
                      json::Field("running", &ServerProbe::running),
                      json::Field("error", &ServerProbe::error)};
  }
  static constexpr auto JsonDocs() {
    return std::array{
        json::KeyDoc{"allowed", {.description = "DeployAllowedHosts admits the host; when not, it is not dialled"}},
        json::KeyDoc{"reachable", {.description = "A TCP connection to hostIp:port was made"}},
        json::KeyDoc{"hostKey",
                     {.description = "The host key as KnownHostsFile judges it; empty when no key was seen",
                      .choices = ",trusted,unknown,changed"}},
        json::KeyDoc{"login", {.description = "The password was accepted (sent only to a trusted host)"}},
        json::KeyDoc{"remoteDirWritable",
                     {.description = "remoteDir, or its nearest existing parent, is a directory the user may write"}},
        json::KeyDoc{"freeBytes",
                     {.description = "Free bytes (df -Pk) where remoteDir is or would be made; null when unknown",
                      .nullable = true}},
        json::KeyDoc{"archiveBytes",
                     {.description = "Size of the local archive (LocalFilePath); null when it cannot be read",
                      .nullable = true}},
        json::KeyDoc{"fits", {.description = "freeBytes and archiveBytes are known and the archive fits"}},
        json::KeyDoc{"running",
                     {.description = "A process of the user, whose command line holds ChainCheckProcess, runs in "
                                     "remoteDir or below"}},
        json::KeyDoc{"error", {.description = "What stopped the check or failed, in plain words; empty when none"}},
    };
  }
};

struct ProbeReport {
  std::vector<ServerProbe> servers;

  static constexpr auto JsonFields() { return std::tuple{json::Field("servers", &ProbeReport::servers)}; }
};

// How one server is looked at; tests put recorders in its place.
struct ProbeOps {
  std::function<Look(const Login&, const std::string& cmd, const LookLimits&)> look = LookAt;
};

// The limits of one server's look under the settings: each stage within
// RemoteStallTimeout, and never more than 10 s to connect and 15 s for the
// command, so that a check answers within about half a minute.
LookLimits ProbeLimits(const DeploySettings& settings);

// Checks one server with the archive's size (nullopt: the archive cannot be
// read, `archive_error` says why).
ServerProbe ProbeServer(const Server& server, const DeploySettings& settings, std::optional<int64_t> archive_bytes,
                        const std::string& archive_error, const ProbeOps& ops = {});

// Checks every server, at most settings.ops_per_request at once (on the
// pool of stop and clear), and gives their reports in list order.
ProbeReport ProbeAll(const std::vector<Server>& servers, const DeploySettings& settings, const ProbeOps& ops = {});

}  // namespace vg::deploy
