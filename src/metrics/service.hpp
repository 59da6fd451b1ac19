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

// One answer to a request that named an API key (`key`: its name, never its
// token), and the 429s among them.
//   vgate_key_requests_total{key}, vgate_key_rate_limited_total{key}
void ObserveKey(std::string_view key, int status);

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
//   vgate_node_up: 1 after a call with an answer (Ok, NodeError), 0 after one without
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
//   vgate_etcd_up: 1 after an answered call (Ok), 0 after one that was not
void ObserveEtcdCall(EtcdOutcome outcome);

// Whether the node and etcd answer, as last seen: set by every call that
// ObserveNodeCall and ObserveEtcdCall count, and by each readiness probe.
//   vgate_node_up, vgate_etcd_up (1 or 0; 0 until something was seen)
void NodeAnswers(bool answered);
void EtcdAnswers(bool answered);

// A deployment task reaching a status: "process" when it is created (counted
// by whoever creates it), then "success" or "fail" (counted by the health
// check, deploy/health_check.cpp, once per task). Any other word counts as "other".
//   vgate_deploy_tasks_total{status}
void DeployTaskStatus(std::string_view status);

// Sends given an Idempotency-Key. A replay is a stored answer given again; a
// conflict a key refused (409 while the first send is in flight, 422 for
// another request); an unknown outcome a retry that found a send whose answer
// was never learned, by what came of it: the node knew the stored hash
// ("found"), the stored bytes went again ("sent_again"), or nothing could be
// sent ("refused": a node-signed send, or the node did not answer).
//   vgate_idempotent_replays_total
//   vgate_idempotent_conflicts_total{kind="in_flight"|"other_request"}
//   vgate_idempotent_unknown_outcomes_total{then="found"|"sent_again"|"refused"}
void IdempotentReplay();
enum class IdempotentConflict { InFlight, OtherRequest };
void IdempotentConflictSeen(IdempotentConflict kind);
enum class UnknownOutcome { Found, SentAgain, Refused };
void IdempotentUnknownOutcome(UnknownOutcome then);
// One deployment step of one server ended (connect, mkdir, copy, start,
// check, stop, clear; any other word counts as "other"), well or not.
//   vgate_deploy_steps_total{step,outcome}
void DeployStep(std::string_view step, bool ok);

}  // namespace vg::metrics
