#pragma once
#include "http/answer.hpp"
#include "http/context.hpp"

namespace vg::controllers {

// Actions of /v1/task. A fresh controller serves each request; it holds no state.
struct TaskController {
  http::Answer GetTaskStatus(http::Context& ctx);
};

}  // namespace vg::controllers
