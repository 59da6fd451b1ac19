#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/task. A controller holds only its services; one serves every request of its route.
struct TaskController {
  Services& s;
  Action GetTaskStatus(http::Context& ctx);
  Action GetTaskDetail(http::Context& ctx);
  Action WatchTask(http::Context& ctx);
};

}  // namespace vg::controllers
