#pragma once
// The gateway's own metrics: one process-wide registry with the service's
// families, and the calls the request path, the node client, the task store
// and the deployment code make. Every call here is lock-free once the calling
// thread has used the same label set before (see registry.hpp).
#include <chrono>
#include <string>
#include <string_view>

#include "metrics/registry.hpp"

namespace vg::metrics {

// The process-wide registry: the service families, the process figures and
// vgate_build_info{version}.
Registry& Service();

// The version given to the build (project VERSION in CMake).
std::string_view Version();

// The method label of a request: one of the HTTP methods the server knows, or
// "other" (a client must not be able to make up new series).
std::string_view MethodLabel(std::string_view method);
// The route label given for a request that matched no route.
inline constexpr std::string_view kNoRoute = "none";

// One answered request on the API port. `route` is the matched route's
// pattern (kNoRoute or empty when none matched), never the request's path.
//   vgate_http_requests_total{route,method,status}
//   vgate_http_request_duration_seconds{route}
void ObserveRequest(std::string_view route, std::string_view method, int status, std::chrono::nanoseconds took);

// Connections of the API port.
//   vgate_http_connections_accepted_total, vgate_http_connections_open
void ConnectionAccepted();  // counts it and adds it to the open ones
void ConnectionClosed();

// One JSON-RPC call to the node, counted when it ends.
enum class NodeOutcome {
  Ok,         // an answer with a result
  NodeError,  // an answer with an error member
  Failed,     // no usable answer: connection, HTTP status or malformed body
  Timeout,    // jrpcTimeout ran out
};
//   vgate_node_calls_total{method,outcome}, vgate_node_call_duration_seconds{method}
void ObserveNodeCall(std::string_view rpc_method, NodeOutcome outcome, std::chrono::nanoseconds took);

// vgate_node_calls_in_flight: hold one of these for the length of each node call.
class NodeCallInFlight {
 public:
  NodeCallInFlight();
  ~NodeCallInFlight();
  NodeCallInFlight(const NodeCallInFlight&) = delete;
  NodeCallInFlight& operator=(const NodeCallInFlight&) = delete;
};

// One etcd call, counted when it ends.
enum class EtcdOutcome { Ok, Failed, Timeout };
//   vgate_etcd_calls_total{outcome}
void ObserveEtcdCall(EtcdOutcome outcome);

// A deployment task reaching a status: "process" when it is created (counted
// by whoever creates it), then "success" or "fail" (counted by the health
// check, deploy/health_check.cpp, once per task). Any other word counts as "other".
//   vgate_deploy_tasks_total{status}
void DeployTaskStatus(std::string_view status);

// One deployment step of one server ended (connect, mkdir, copy, start,
// check, stop, clear; any other word counts as "other"), well or not.
//   vgate_deploy_steps_total{step,outcome}
void DeployStep(std::string_view step, bool ok);

}  // namespace vg::metrics
