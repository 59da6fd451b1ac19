#pragma once
// Why a server's step failed, in plain words, read from the error texts that
// the remote operations make of libssh's answers (deploy/remote.cpp).
#include <string>
#include <string_view>

namespace vg::deploy {

enum class Cause {
  Other,           // the step itself failed (a command's exit status, a copy)
  NotAllowed,      // DeployAllowedHosts refused the target
  BadTarget,       // not an address or host name, or no valid port
  Refused,         // the port refused the connection
  TimedOut,        // no connection, or no byte moved, in time
  Unreachable,     // any other failure to connect
  UnknownHostKey,  // not in the trusted hosts file (or the file is unreadable)
  ChangedHostKey,  // a key other than the trusted one
  AuthRefused,     // the password was refused
};

Cause Classify(std::string_view error);

// The server's state after a step failed with `error`: "unreachable" when no
// connection was made (the dial itself failed or was refused here), else "failed".
std::string_view FailedState(std::string_view error);

// The reason shown for a server: the cause's words, or for Other the step
// and its error ("start failed: Process exited with status 127").
std::string Reason(Cause cause, std::string_view step, std::string_view error);

}  // namespace vg::deploy
