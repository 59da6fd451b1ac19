#include "controllers/task_controller.hpp"

#include "controllers/controller_log.hpp"
#include "json/json.hpp"
#include "tasks/task.hpp"
#include "tasks/task_id.hpp"

namespace vg::controllers {

Action TaskController::GetTaskStatus(http::Context& ctx) {
  std::string id = ctx.GetString("taskId");
  if (id.empty()) co_return http::BadRequest();
  // Only ids of the form the service makes are looked up; etcd is not asked for others.
  Result<std::string> value = tasks::UnknownTask(id);
  if (tasks::IsTaskId(id)) value = co_await s.tasks.Get(id);
  if (!value) {
    ControllersLog().Error("getData err:", {{"err", value.error().message}});
    co_return http::ErrorText(value.error().message);
  }
  tasks::Task task;
  if (auto r = json::Unmarshal(*value, task); !r) co_return http::ErrorText(r.error().message);
  co_return http::JsonText(task.TaskStatus);
}

}  // namespace vg::controllers
