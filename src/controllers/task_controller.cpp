#include "controllers/task_controller.hpp"

namespace vg::controllers {

http::Answer TaskController::GetTaskStatus(http::Context&) { return http::NotImplemented(); }

}  // namespace vg::controllers
