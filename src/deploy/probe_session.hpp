#pragma once
// The connection of a server check: a TCP connect, then an SSH session that
// reads the host key's state under the deployment's own policy (the
// KnownHostsFile, nothing else), logs in only to a trusted host, and runs one
// command. Each stage is bounded in time; a stage that fails ends the look.
#include <chrono>
#include <optional>
#include <string>

#include "deploy/remote.hpp"

namespace vg::deploy {

// The host key as the trusted-hosts file judges it.
enum class HostKeyState { NotSeen, Trusted, Unknown, Changed };
// "", "trusted", "unknown" or "changed".
std::string_view HostKeyText(HostKeyState state);

struct LookLimits {
  std::chrono::milliseconds connect{10000};  // the TCP connect, and again the SSH handshake
  std::chrono::milliseconds stall{10000};    // no byte received for this long after the handshake
  std::chrono::milliseconds command{15000};  // the command, from its start to its end
};

struct Look {
  bool reachable = false;  // a TCP connection was made
  HostKeyState host_key = HostKeyState::NotSeen;
  bool login = false;                 // the password was accepted
  std::optional<std::string> output;  // the command's standard output, when it ended with status 0
  std::string error;                  // why the look ended early, in plain words; empty when it did not
};

// Bytes of the command's output kept; the probe command prints a few lines.
inline constexpr size_t kMaxLookOutput = 64 * 1024;

// Looks at `login`'s server: connects, judges the host key, authenticates
// and runs `cmd`. The target must have passed CheckTarget and have a port
// in 1-65535; nothing is sent before the host key is trusted.
Look LookAt(const Login& login, const std::string& cmd, const LookLimits& limits);

// Whether a TCP connection to host:port is made within `limit`; the
// reason when not. The connection is closed at once.
[[nodiscard]] Result<void> TcpReach(const std::string& host, int64_t port, std::chrono::milliseconds limit);

}  // namespace vg::deploy
