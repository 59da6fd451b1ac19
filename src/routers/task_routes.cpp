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

constexpr std::string_view kDetailExample =
    R"({"TaskID":"3f2a9c1be07d4a55b8e6f0d2c4a1b9e7","kind":"deploy","TaskStatus":"fail",)"
    R"("started":"2027-01-03T14:05:39.100Z","ended":"2027-01-03T14:05:45.310Z","servers":[)"
    R"({"hostIp":"127.0.0.2","port":2222,"state":"ok","reason":"","steps":[)"
    R"({"step":"connect","status":"ok","started":"2027-01-03T14:05:39.101Z","ended":"2027-01-03T14:05:39.180Z",)"
    R"("error":"","output":""},)"
    R"({"step":"check","status":"ok","started":"2027-01-03T14:05:39.300Z","ended":"2027-01-03T14:05:40.420Z",)"
    R"("error":"","output":""}]},)"
    R"({"hostIp":"127.0.0.3","port":2222,"state":"failed","reason":"authentication refused","steps":[)"
    R"({"step":"connect","status":"failed","started":"2027-01-03T14:05:39.181Z","ended":"2027-01-03T14:05:39.230Z",)"
    R"("error":"ssh: handshake failed: unable to authenticate with password: Access denied for 'password'. )"
    R"(Authentication that can continue: password","output":""}]}],)"
    R"("recap":{"ok":1,"failed":1,"unreachable":0,"pending":0}})";

Route GetTaskDetail() {
  return {.path = "/v1/task/getTaskDetail",
          .tag = "task",
          .scope = http::kScopeDeploy,
          .bind = Bind<TaskController, &TaskController::GetTaskDetail>,
          .operations = {{
              .method = "GET",
              .operation_id = "getTaskDetail",
              .summary = "Every server's steps of a deploy, stop or clear",
              .description = "TaskStatus is the task record's for a deployment; for stop and clear it is \"success\" "
                             "once every server's step succeeded, \"fail\" when one failed, \"process\" until then. "
                             "Records expire after TaskDetailRetention.",
              .inputs = {{"taskId", kQuery, kString, kRequired,
                          "Task identifier: result.TaskID of deployChain's answer, or the id in the Location header "
                          "of stopChain's and clearChain's answers; the example only shows the form",
                          "00000000000000000000000000000000"}},
              .outputs =
                  {
                      Output{200, Shape::kJson, "TaskDetail", "The detail record.", kDetailExample},
                      MissingInput(),
                      Output{404, Shape::kProblem, {}, "No record for the id, or the id is malformed."},
                      Output{503, Shape::kProblem, {}, "etcd cannot be reached."},
                  },
          }}};
}

Route WatchTask() {
  return {.path = "/v1/task/watchTask",
          .tag = "task",
          .scope = http::kScopeDeploy,
          .bind = Bind<TaskController, &TaskController::WatchTask>,
          .operations = {{
              .method = "GET",
              .operation_id = "watchTask",
              .summary = "Follow a deploy, stop or clear live (Server-Sent Events)",
              .description = "One event per step change: id the growing sequence number, data "
                             "{\"seq\",\"time\",\"hostIp\",\"port\",\"step\",\"status\",\"error\"}; then "
                             "`event: end` with {\"TaskStatus\"} once the task settles, and the stream closes. "
                             "Last-Event-ID (or after) replays only later events. A comment line comes at least "
                             "every 15 s. Any gateway on the same etcd serves it.",
              .inputs = {{"taskId", kQuery, kString, kRequired,
                          "Task identifier, as getTaskDetail takes it; the example only shows the form",
                          "00000000000000000000000000000000"},
                         {"after", kQuery, kInteger, kOptional, "Send only the events after this sequence number"},
                         {"Last-Event-ID", kHeader, kString, kOptional,
                          "The last id seen (an EventSource sends it when it reconnects); wins over after"}},
              .outputs =
                  {
                      Output{200,
                             Shape::kEventStream,
                             {},
                             "The task's step events, then `end`.",
                             "id: 1\ndata: {\"seq\":1,\"time\":\"2027-01-03T14:05:39.101Z\",\"hostIp\":\"127.0.0.2\","
                             "\"port\":2222,\"step\":\"connect\",\"status\":\"running\",\"error\":\"\"}\n\n"
                             "event: end\ndata: {\"TaskStatus\":\"success\"}\n\n"},
                      MissingInput(),
                      Output{422, Shape::kProblem, {}, "Last-Event-ID or after is not a sequence number."},
                      Output{404, Shape::kProblem, {}, "No record for the id, or the id is malformed."},
                      Output{429, Shape::kProblem, {}, "Too many subscribers on this gateway (Retry-After)."},
                      Output{503, Shape::kProblem, {}, "etcd cannot be reached."},
                  },
          }}};
}

}  // namespace

std::vector<Route> TaskRoutes() { return {GetTaskStatus(), GetTaskDetail(), WatchTask()}; }

}  // namespace vg::routers
