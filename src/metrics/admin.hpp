#pragma once
// The admin listener's answers, free of any transport: the server that owns
// the listener hands over the request target and writes back what comes out.
//   /metrics  200, the exposition of the service registry
//   /healthz  200 "ok\n" while the process serves
//   /readyz   200 "ok\n" when both dependencies answered, else 503 with one
//             line of reason per failing one
//   anything else 404
#include <optional>
#include <string>
#include <string_view>

#include "metrics/registry.hpp"
#include "metrics/service.hpp"

namespace vg::metrics {

struct AdminAnswer {
  int status = 404;
  std::string_view content_type = "text/plain; charset=utf-8";  // a literal
  std::string body;
};

// The result of one readiness probe, run by the caller (a cheap node call; an
// etcd call bounded to 1 s). `reason` says what failed, in a few words.
struct Probe {
  bool ok = false;
  std::string reason;
};

// The path of a target without its query; paths are matched exactly.
enum class AdminPath { Metrics, Healthz, Readyz, Other };
AdminPath ClassifyAdminPath(std::string_view target);

// /metrics, /healthz and 404s. /readyz needs the probes: classify first, run
// them, then use Ready (given /readyz, this answers 503 "not probed").
AdminAnswer AdminAnswerFor(std::string_view target, const Registry& registry = Service());
AdminAnswer Ready(const Probe& node, const Probe& etcd);

}  // namespace vg::metrics
