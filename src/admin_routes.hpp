#pragma once
// The admin listener's routes: /metrics, /healthz and /readyz, on their own
// address (AdminAddr), apart from the API.
#include "http/dispatch.hpp"
#include "tasks/task.hpp"
#include "rpc/jsonclient.hpp"

namespace vg {

// Enters the admin routes. `node` is the node as the readiness check calls it
// (a short time-out); both services outlive the dispatcher.
void AddAdminRoutes(http::Dispatcher& admin, const rpc::NodeEndpoint& node, const tasks::TaskStore& tasks);

}  // namespace vg
