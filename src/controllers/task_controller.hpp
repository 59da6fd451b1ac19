#pragma once
#include "controllers/services.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/task. A fresh controller serves each request; it holds only its services.
struct TaskController {
  Services& s;
  Action GetTaskStatus(http::Context& ctx);
};

}  // namespace vg::controllers
