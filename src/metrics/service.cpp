#include "metrics/service.hpp"

#include <array>

#include "metrics/exposition.hpp"
#include "metrics/process.hpp"

#ifndef VG_VERSION
#define VG_VERSION "unknown"
#endif

namespace vg::metrics {
namespace {

struct Families {
  Registry registry;
  Family& requests = registry.Add("vgate_http_requests_total", "Requests answered on the API port.", Type::Counter,
                                  {"route", "method", "status"});
  Family& request_seconds = registry.Add("vgate_http_request_duration_seconds",
                                         "Time from the request head to the end of its answer.", Type::Histogram,
                                         {"route"});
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
  Family& steps = registry.Add("vgate_deploy_steps_total", "Deployment steps ended, by step and outcome.",
                               Type::Counter, {"step", "outcome"});
  Family& build = registry.Add("vgate_build_info", "The version of this build (always 1).", Type::Gauge, {"version"});

  // Handles whose labels are all known up front.
  Counter accepted_total = accepted.CounterWith({});
  Gauge open_now = open.GaugeWith({});
  Gauge in_flight_now = in_flight.GaugeWith({});
  std::array<Counter, 3> etcd = {etcd_calls.CounterWith({"ok"}), etcd_calls.CounterWith({"failed"}),
                                 etcd_calls.CounterWith({"timeout"})};

  Families() {
    build.GaugeWith({VG_VERSION}).Set(1);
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
  for (auto m : kKnown)
    if (m == method) return m;
  return "other";
}

void ObserveRequest(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds took) {
  auto& f = F();
  if (route.empty()) route = kNoRoute;
  char buf[4];
  f.requests.CounterWith({route, MethodLabel(method), StatusLabel(status, buf)}).Inc();
  f.request_seconds.HistogramWith({route}).Observe(took);
}

void ConnectionAccepted() {
  auto& f = F();
  f.accepted_total.Inc();
  f.open_now.Add();
}

void ConnectionClosed() { F().open_now.Sub(); }

void ObserveNodeCall(std::string_view rpc_method, NodeOutcome outcome, std::chrono::nanoseconds took) {
  auto& f = F();
  f.node_calls.CounterWith({rpc_method, NodeOutcomeLabel(outcome)}).Inc();
  f.node_seconds.HistogramWith({rpc_method}).Observe(took);
}

NodeCallInFlight::NodeCallInFlight() { F().in_flight_now.Add(); }
NodeCallInFlight::~NodeCallInFlight() { F().in_flight_now.Sub(); }

void ObserveEtcdCall(EtcdOutcome outcome) { F().etcd[static_cast<size_t>(outcome)].Inc(); }

void DeployTaskStatus(std::string_view status) {
  if (status != "process" && status != "success" && status != "fail") status = "other";
  F().tasks.CounterWith({status}).Inc();
}

void DeployStep(std::string_view step, bool ok) {
  static constexpr std::string_view kSteps[] = {"connect", "mkdir", "copy", "start", "check", "stop", "clear"};
  bool known = false;
  for (auto s : kSteps) known = known || s == step;
  F().steps.CounterWith({known ? step : std::string_view("other"), ok ? "ok" : "failed"}).Inc();
}

}  // namespace vg::metrics
