#include "controllers/task_controller.hpp"

#include <charconv>

#include "controllers/controller_log.hpp"
#include "controllers/task_streams.hpp"
#include "http/event_stream.hpp"
#include "json/json.hpp"
#include "tasks/task.hpp"
#include "tasks/task_detail.hpp"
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

Action TaskController::GetTaskDetail(http::Context& ctx) {
  std::string id = ctx.GetString("taskId");
  if (id.empty()) co_return http::BadRequest();
  // Only ids of the form the service makes are looked up.
  if (!tasks::IsTaskId(id)) co_return http::Problem(404, "Not Found", "no task has the id given");
  auto detail = co_await s.details.Read(id);
  if (!detail) {
    if (detail.error().message == tasks::kNoDetail) {
      co_return http::Problem(404, "Not Found", "no detail record for the task (unknown, or older than its retention)");
    }
    ControllersLog().Error("getTaskDetail err:", {{"err", detail.error().message}});
    co_return http::Problem(503, "Service Unavailable", detail.error().message);
  }
  // A deployment's status is its task record's, which the health check and
  // the task ownership settle.
  if (detail->kind == "deploy") {
    if (auto stored = co_await s.tasks.Get(id)) {
      tasks::Task task;
      if (json::Unmarshal(*stored, task)) detail->TaskStatus = task.TaskStatus;
    }
  }
  auto body = json::Marshal(*detail);
  if (!body) co_return http::InternalFailure();
  co_return http::Answer{200, *std::move(body), "application/json", {}};
}

Action TaskController::WatchTask(http::Context& ctx) {
  std::string id = ctx.GetString("taskId");
  if (id.empty()) co_return http::BadRequest();
  if (!tasks::IsTaskId(id)) co_return http::Problem(404, "Not Found", "no task has the id given");
  // Where the stream resumes: after Last-Event-ID (a reconnecting
  // EventSource sends it), else after ?after=N, else from the first event.
  std::string last = http::LastEventId(ctx);
  const bool after_given = !ctx.GetView("after").empty();
  const auto after_query = ctx.GetInt64("after");
  int64_t after = 0;
  if (!last.empty()) {
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), after);
    if (ec != std::errc{} || end != last.data() + last.size() || after < 0)
      co_return http::Problem(422, "Unprocessable Content", "Last-Event-ID is an event's sequence number (0 or more)");
  } else if (after_given) {
    if (!after_query || *after_query < 0)
      co_return http::Problem(422, "Unprocessable Content", "after is an event's sequence number (0 or more)");
    after = *after_query;
  }
  if (!s.task_streams) co_return http::Problem(503, "Service Unavailable", "task streams are not served here");
  auto detail = co_await s.details.Read(id);
  if (!detail && detail.error().message != tasks::kNoDetail) {
    co_return http::Problem(503, "Service Unavailable", detail.error().message);
  }
  // A deployment's record is written just after its answer: its task record tells that it exists.
  if (!detail && !co_await s.tasks.Get(id)) {
    co_return http::Problem(404, "Not Found", "no detail record for the task (unknown, or older than its retention)");
  }
  co_return co_await s.task_streams->Subscribe(std::move(id), after);
}

}  // namespace vg::controllers
