#include "controllers/task_controller.hpp"

#include "app/log.hpp"
#include "json/json.hpp"
#include "models/task.hpp"
#include "models/task_id.hpp"

namespace vg::controllers {

http::Answer TaskController::GetTaskStatus(http::Context& ctx) {
  std::string id = ctx.GetString("taskId");
  if (id.empty()) return http::BadRequest();
  auto value = models::IsTaskId(id) ? models::GetData(id) : models::UnknownTask(id);
  if (!value) {
    static const log::Logger clog("controllers");
    clog.Error("getData err:", {{"err", value.error().message}});
    return http::ErrorText(value.error().message);
  }
  models::Task task;
  if (auto r = json::Unmarshal(*value, task); !r) return http::ErrorText(r.error().message);
  return http::JsonText(task.TaskStatus);
}

}  // namespace vg::controllers
