// The routes of /v1/task (TaskController).
#include "controllers/task_controller.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

using controllers::TaskController;
using enum From;
using enum Type;

Route GetTaskStatus() {
  return {.path = "/v1/task/getTaskStatus",
          .tag = "task",
          .scope = http::kScopeDeploy,
          .bind = Bind<TaskController, &TaskController::GetTaskStatus>,
          .operations = {{
              .method = "GET",
              .operation_id = "getTaskStatus",
              .summary = "State of a deployment task",
              .inputs = {{"taskId", kQuery, kString, kRequired,
                          "Task identifier, result.TaskID of deployChain's answer; the example only shows the form",
                          "00000000000000000000000000000000"}},
              .outputs =
                  {
                      Output{200,
                             Shape::kJsonString,
                             {},
                             "\"process\", \"success\" or \"fail\" as one JSON string, or the error's message.",
                             "process"},
                      MissingInput(),
                  },
          }}};
}

}  // namespace

std::vector<Route> TaskRoutes() { return {GetTaskStatus()}; }

}  // namespace vg::routers
