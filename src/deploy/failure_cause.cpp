#include "deploy/failure_cause.hpp"

namespace vg::deploy {
namespace {

bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

Cause Classify(std::string_view e) {
  // The texts of remote.cpp and targets.cpp, and libssh's own for a dial.
  if (Has(e, "is not in DeployAllowedHosts")) return Cause::NotAllowed;
  if (Has(e, "invalid port") || Has(e, "is not an IP address or a host name")) return Cause::BadTarget;
  if (Has(e, "host key verification failed")) {
    if (Has(e, "differs from the trusted key") || Has(e, "key of another type")) return Cause::ChangedHostKey;
    return Cause::UnknownHostKey;
  }
  if (Has(e, "unable to authenticate")) return Cause::AuthRefused;
  if (Has(e, "stalled: no byte moved") || Has(e, "Timeout connecting") || Has(e, "timed out") ||
      Has(e, "did not end within"))
    return Cause::TimedOut;
  if (e.starts_with("ssh: dial ")) return Has(e, "Connection refused") ? Cause::Refused : Cause::Unreachable;
  return Cause::Other;
}

std::string_view FailedState(std::string_view error) {
  const Cause c = Classify(error);
  const bool dial = error.starts_with("ssh: dial") || error.starts_with("dial tcp:");
  return dial || c == Cause::NotAllowed || c == Cause::BadTarget ? "unreachable" : "failed";
}

std::string Reason(Cause cause, std::string_view step, std::string_view error) {
  switch (cause) {
    case Cause::NotAllowed: return "host not in DeployAllowedHosts";
    case Cause::BadTarget: return "invalid host or port";
    case Cause::Refused: return "connection refused";
    case Cause::TimedOut: return "timed out";
    case Cause::Unreachable: return "no connection";
    case Cause::UnknownHostKey: return "unknown host key";
    case Cause::ChangedHostKey: return "changed host key";
    case Cause::AuthRefused: return "authentication refused";
    case Cause::Other: break;
  }
  return std::string(step) + " failed: " + std::string(error);
}

}  // namespace vg::deploy
