/*
 * Checks how the text of a remote error becomes a cause, a server state and a short reason, by
 * running each sample in one table through Classify, FailedState and Reason.
 */
#include "deploy/failure_cause.hpp"

#include <gtest/gtest.h>

namespace vg::deploy {
namespace {

// The texts the remote operations give (deploy/remote.cpp, targets.cpp) and
// libssh's own words inside them: each cause apart, with the state it leaves.
TEST(FailureCause, EachRemoteFailureHasItsOwnReason) {
  struct Case {
    std::string_view error;
    Cause cause;
    // Expected from the error text alone, since the cause does not settle it: the 5 s stall is
    // TimedOut in both its rows, yet "unreachable" with the dial prefix and "failed" without it.
    std::string_view state;
    std::string_view reason;
  };
  const Case cases[] = {
      {"ssh: handshake failed: unable to authenticate with password: Access denied for 'password'. Authentication "
       "that can continue: password",
       Cause::AuthRefused, "failed", "authentication refused"},
      {"ssh: handshake failed: host key verification failed for \"127.0.0.2\":2222: the host is not in the trusted "
       "hosts file",
       Cause::UnknownHostKey, "failed", "unknown host key"},
      {"ssh: handshake failed: host key verification failed for \"127.0.0.2\":2222: the host key differs from the "
       "trusted key",
       Cause::ChangedHostKey, "failed", "changed host key"},
      {"ssh: dial \"127.0.0.2\":1: Connection refused", Cause::Refused, "unreachable", "connection refused"},
      {"ssh: dial \"10.255.255.1\":22: Timeout connecting to 10.255.255.1", Cause::TimedOut, "unreachable",
       "timed out"},
      {"ssh: dial \"10.255.255.1\":22: stalled: no byte moved for 5 s", Cause::TimedOut, "unreachable", "timed out"},
      {"ssh: stalled: no byte moved for 5 s", Cause::TimedOut, "failed", "timed out"},
      {"ssh: dial \"nowhere.invalid\":22: Failed to resolve hostname", Cause::Unreachable, "unreachable",
       "no connection"},
      {"ssh: dial \"10.0.0.1\":22: the host is not in DeployAllowedHosts", Cause::NotAllowed, "unreachable",
       "host not in DeployAllowedHosts"},
      {"dial tcp: invalid port 0", Cause::BadTarget, "unreachable", "invalid host or port"},
      {"Process exited with status 127", Cause::Other, "failed", "start failed: Process exited with status 127"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text tells which row
    // failed.
    EXPECT_EQ(Classify(c.error), c.cause) << c.error;
    EXPECT_EQ(FailedState(c.error), c.state) << c.error;
    // Reason gets the cause from Classify, so a wrong class can fail here too. The step name
    // "start" shows only in the Other row, whose reason is "start failed: " plus the whole error;
    // the other rows expect fixed words.
    EXPECT_EQ(Reason(Classify(c.error), "start", c.error), c.reason) << c.error;
  }
}

}  // namespace
}  // namespace vg::deploy
