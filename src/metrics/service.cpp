/*
 * Turns events reported by the rest of the gateway into counter, gauge and histogram updates on
 * one process-wide registry. The reporting functions reach the shared Families object through F(),
 * which builds it on first use. Label sets known beforehand have stored handles that are updated
 * directly, while labels that vary by call are looked up in their family each time. Reports of
 * node and etcd calls also refresh the matching up gauge, which probes can set on their own.
 */
#include "metrics/service.hpp"

#include <array>

#include "metrics/exposition.hpp"
#include "metrics/process.hpp"

#ifndef VG_VERSION
#define VG_VERSION "unknown"
#endif

namespace vg::metrics {
namespace {

// Members are initialised in declaration order, so the registry comes first, then the families
// added to it, then the handles taken from those families. A handle moved above its family would
// use a reference that is not bound yet.
struct Families {
  Registry registry;
  Family& requests = registry.Add("vgate_http_requests_total", "Requests answered on the API port.", Type::Counter,
                                  {"route", "method", "status"});
  // No bounds are passed, so LatencyBounds() applies, from 0.5 ms to 30 s. A request of 3 ms is
  // counted in the bucket up to 5 ms, one of 40 s in +Inf.
  Family& request_seconds = registry.Add("vgate_http_request_duration_seconds",
                                         "Time from the request head to the end of its answer.", Type::Histogram,
                                         {"route"});
  Family& key_requests = registry.Add("vgate_key_requests_total", "Requests answered on the API port, by API key.",
                                      Type::Counter, {"key"});
  Family& key_limited = registry.Add("vgate_key_rate_limited_total",
                                     "Requests refused 429 for their API key's rate, by key.", Type::Counter, {"key"});
  Family& accepted = registry.Add("vgate_http_connections_accepted_total", "Connections accepted on the API port.",
                                  Type::Counter);
  Family& open = registry.Add("vgate_http_connections_open", "Connections open on the API port.", Type::Gauge);
  Family& node_calls = registry.Add("vgate_node_calls_total", "JSON-RPC calls to the node, by outcome.", Type::Counter,
                                    {"method", "outcome"});
  Family& node_seconds = registry.Add("vgate_node_call_duration_seconds", "Time taken by JSON-RPC calls to the node.",
                                      Type::Histogram, {"method"});
  Family& in_flight = registry.Add("vgate_node_calls_in_flight", "JSON-RPC calls to the node under way.", Type::Gauge);
  Family& etcd_calls = registry.Add("vgate_etcd_calls_total", "Calls to etcd, by outcome.", Type::Counter, {"outcome"});
  Family& tasks = registry.Add("vgate_deploy_tasks_total", "Deployment tasks reaching each status.", Type::Counter,
                               {"status"});
  Family& node_up = registry.Add(
      "vgate_node_up",
      "1 when the node answered the last call or readiness probe (its errors are answers too), "
      "0 when it did not or nothing was seen yet.",
      Type::Gauge);
  Family& etcd_up = registry.Add("vgate_etcd_up",
                                 "1 when etcd answered the last call or readiness probe, 0 when it did not or "
                                 "nothing was seen yet.",
                                 Type::Gauge);
  Family& replays = registry.Add("vgate_idempotent_replays_total",
                                 "Stored answers given again for a repeated Idempotency-Key.", Type::Counter);
  Family& conflicts = registry.Add("vgate_idempotent_conflicts_total",
                                   "Idempotency keys refused: in flight (409) or of another request (422).",
                                   Type::Counter, {"kind"});
  Family& unknown = registry.Add("vgate_idempotent_unknown_outcomes_total",
                                 "Retries of a send whose outcome was never learned, by what came of them.",
                                 Type::Counter, {"then"});
  Family& steps = registry.Add("vgate_deploy_steps_total", "Deployment steps ended, by step and outcome.",
                               Type::Counter, {"step", "outcome"});
  Family& build = registry.Add("vgate_build_info", "The version of this build (always 1).", Type::Gauge, {"version"});

  // Handles whose labels are all known up front.
  Counter accepted_total = accepted.CounterWith({});
  Gauge open_now = open.GaugeWith({});
  Gauge in_flight_now = in_flight.GaugeWith({});
  Gauge node_up_now = node_up.GaugeWith({});
  Gauge etcd_up_now = etcd_up.GaugeWith({});
  // Indexed by the value of EtcdOutcome, so the order must stay Ok, Failed, Timeout; a swap would
  // compile and count under the wrong label. The arrays conflict and unknown_then follow their
  // enums in the same way.
  std::array<Counter, 3> etcd = {etcd_calls.CounterWith({"ok"}), etcd_calls.CounterWith({"failed"}),
                                 etcd_calls.CounterWith({"timeout"})};
  Counter replays_total = replays.CounterWith({});
  std::array<Counter, 2> conflict = {conflicts.CounterWith({"in_flight"}), conflicts.CounterWith({"other_request"})};
  std::array<Counter, 3> unknown_then = {unknown.CounterWith({"found"}), unknown.CounterWith({"sent_again"}),
                                         unknown.CounterWith({"refused"})};

  Families() {
    build.GaugeWith({VG_VERSION}).Set(1);
    // The collector runs in each Exposition() after the families, with the registry's mutex held,
    // so it must not call Add, AddCollector or Exposition on this registry.
    registry.AddCollector(WriteProcessMetrics);
  }
};

// Never destroyed: threads still counting while the process exits (deployment
// work, connections being closed) must not find the families gone.
Families& F() {
  static Families* f = new Families;
  return *f;
}

std::string_view NodeOutcomeLabel(NodeOutcome o) {
  switch (o) {
    case NodeOutcome::Ok: return "ok";
    case NodeOutcome::NodeError: return "node_error";
    case NodeOutcome::Failed: return "failed";
    case NodeOutcome::Timeout: return "timeout";
  }
  return "failed";
}

// Status codes as text without allocating: "100".."999", else "other".
std::string_view StatusLabel(int status, char (&buf)[4]) {
  if (status < 100 || status > 999) return "other";
  // The returned view points into buf, which must outlive its use. For 404 the digits are 404 /
  // 100 = 4, 404 / 10 % 10 = 0 and 404 % 10 = 4; no terminator is written, as the view carries its
  // length.
  buf[0] = static_cast<char>('0' + status / 100);
  buf[1] = static_cast<char>('0' + status / 10 % 10);
  buf[2] = static_cast<char>('0' + status % 10);
  return {buf, 3};
}

}  // namespace

Registry& Service() { return F().registry; }

std::string_view Version() { return VG_VERSION; }

std::string_view MethodLabel(std::string_view method) {
  static constexpr std::string_view kKnown[] = {"GET",  "POST",    "PUT",     "DELETE", "PATCH",
                                                "HEAD", "OPTIONS", "CONNECT", "TRACE"};
  // The comparison is case-sensitive, so "get" becomes "other". A match returns the table's entry,
  // which lasts as long as the process, not the caller's view.
  for (auto m : kKnown)
    if (m == method) return m;
  return "other";
}

void ObserveRequest(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds took) {
  auto& f = F();
  if (route.empty()) route = kNoRoute;
  char buf[4];
  // buf lasts only for this call, which is enough because a new series copies its label texts into
  // strings.
  f.requests.CounterWith({route, MethodLabel(method), StatusLabel(status, buf)}).Inc();
  f.request_seconds.HistogramWith({route}).Observe(took);
}

void ObserveKey(std::string_view key, int status) {
  auto& f = F();
  f.key_requests.CounterWith({key}).Inc();
  // A 429 counts in both families; a key has no series in this one until its first 429.
  if (status == 429) f.key_limited.CounterWith({key}).Inc();
}

void ConnectionAccepted() {
  auto& f = F();
  f.accepted_total.Inc();
  f.open_now.Add();
}

// Undoes the Add() of ConnectionAccepted(), so it must run exactly once per accepted connection or
// the open count drifts.
void ConnectionClosed() { F().open_now.Sub(); }

void ObserveNodeCall(std::string_view rpc_method, NodeOutcome outcome, std::chrono::nanoseconds took) {
  auto& f = F();
  // rpc_method becomes a label as given, with no fallback to "other", so callers must pass names
  // from a fixed set.
  f.node_calls.CounterWith({rpc_method, NodeOutcomeLabel(outcome)}).Inc();
  f.node_seconds.HistogramWith({rpc_method}).Observe(took);
  // An error answer still shows that the node responds, so NodeError sets the gauge to 1 just as
  // Ok does.
  NodeAnswers(outcome == NodeOutcome::Ok || outcome == NodeOutcome::NodeError);
}

NodeCallInFlight::NodeCallInFlight() { F().in_flight_now.Add(); }
// Also runs when an exception unwinds the call, which keeps Add() and Sub() paired.
NodeCallInFlight::~NodeCallInFlight() { F().in_flight_now.Sub(); }

void ObserveEtcdCall(EtcdOutcome outcome) {
  auto& f = F();
  f.etcd[static_cast<size_t>(outcome)].Inc();
  EtcdAnswers(outcome == EtcdOutcome::Ok);
}

// Stores instead of adding, so repeated reports do not pile up; with concurrent reports the last
// store stands.
void NodeAnswers(bool answered) { F().node_up_now.Set(answered ? 1 : 0); }
void EtcdAnswers(bool answered) { F().etcd_up_now.Set(answered ? 1 : 0); }

void DeployTaskStatus(std::string_view status) {
  if (status != "process" && status != "success" && status != "fail") status = "other";
  F().tasks.CounterWith({status}).Inc();
}

void IdempotentReplay() { F().replays_total.Inc(); }
void IdempotentConflictSeen(IdempotentConflict kind) { F().conflict[static_cast<size_t>(kind)].Inc(); }
void IdempotentUnknownOutcome(UnknownOutcome then) { F().unknown_then[static_cast<size_t>(then)].Inc(); }
void DeployStep(std::string_view step, bool ok) {
  static constexpr std::string_view kSteps[] = {"connect", "mkdir", "copy", "start", "check", "stop", "clear"};
  bool known = false;
  // Seven known steps plus "other", times two outcomes, limit this family to 16 series.
  for (auto s : kSteps) known = known || s == step;
  F().steps.CounterWith({known ? step : std::string_view("other"), ok ? "ok" : "failed"}).Inc();
}

}  // namespace vg::metrics
