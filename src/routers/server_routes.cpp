// The routes of /v1/server (ServerController): deployment over SSH.
#include "controllers/server_controller.hpp"
#include "routers/route_parts.hpp"

namespace vg::routers {
namespace {

using controllers::ServerController;

constexpr std::string_view kTag = "server";

// The example, an empty list, starts a task with nothing to do on a fresh
// stack: its TaskID is what getTaskStatus takes.
Body Servers() {
  return Body{"application/json", "ServerList", "The servers (the example: none)", R"({"serverList":[]})"};
}

Output Envelope() { return Output{200, Shape::kResult, "Response", "The envelope (indented JSON)."}; }

Route DeployChain() {
  return {.path = "/v1/server/deployChain",
          .tag = kTag,
          .scope = http::kScopeDeploy,
          .bind = Bind<ServerController, &ServerController::DeployChain>,
          .operations = {{
              .method = "POST",
              .operation_id = "deployChain",
              .summary = "Deploy the ledger to servers",
              .body = Servers(),
              .outputs =
                  {
                      Envelope(),
                      Output{500,
                             Shape::kEmpty,
                             {},
                             "The task record could not be stored, or too many deployment tasks are running (empty "
                             "body)."},
                  },
          }}};
}

Route StopChain() {
  return {.path = "/v1/server/stopChain",
          .tag = kTag,
          .scope = http::kScopeDeploy,
          .bind = Bind<ServerController, &ServerController::StopChain>,
          .operations = {{
              .method = "POST",
              .operation_id = "stopChain",
              .summary = "Stop the ledger on servers",
              .description = "The answer's Location header points at the request's detail record "
                             "(/v1/task/getTaskDetail?taskId=ID; followed live by /v1/task/watchTask), "
                             "which is there when the answer comes; without it etcd could not be written.",
              .body = Servers(),
              .outputs = {Envelope()},
          }}};
}

Route ClearChain() {
  return {
      .path = "/v1/server/clearChain",
      .tag = kTag,
      .scope = http::kScopeDeploy,
      .bind = Bind<ServerController, &ServerController::ClearChain>,
      .operations = {{
          .method = "POST",
          .operation_id = "clearChain",
          .summary = "Remove the ledger's files from servers",
          .description = "The answer's Location header points at the request's detail record "
                         "(/v1/task/getTaskDetail?taskId=ID; followed live by /v1/task/watchTask), "
                         "which is there when the answer comes; without it etcd could not be written.",
          .body = Servers(),
          .outputs =
              {
                  Envelope(),
                  Output{500, Shape::kEmpty, {}, "Too many deployment tasks are running; nothing started (empty body)."},
              },
      }}};
}

Route CheckChain() {
  return {.path = "/v1/server/checkChain",
          .tag = kTag,
          .scope = http::kScopeDeploy,
          .bind = Bind<ServerController, &ServerController::CheckChain>,
          .operations = {{
              .method = "POST",
              .operation_id = "checkChain",
              .summary = "Check servers before a deployment, changing nothing",
              .description =
                  "Takes the body of deployChain. For each server, in list order: whether DeployAllowedHosts admits "
                  "it (a refused one is not dialled), a TCP connection, the host key against KnownHostsFile, the "
                  "login (the password goes only to a trusted host), whether remoteDir or its nearest existing "
                  "parent is writable, the free space there against the local archive's size, and whether the "
                  "node runs there. Nothing is created, copied, started or stopped on any server.",
              .body = Servers(),
              .outputs =
                  {
                      Output{200, Shape::kJson, "ProbeReport", "One check per server, in list order."},
                      // Written without content, as every 400: the HTTP layer's own 400s
                      // for the same route have another (or no) body.
                      Output{400,
                             Shape::kEmpty,
                             {},
                             "No body (empty body); or the body is not a server list within its bounds: an "
                             "application/problem+json body (schema Problem) saying why."},
                      Output{503,
                             Shape::kProblem,
                             {},
                             "As many deployment tasks and checks as the gateway runs at once are running."},
                  },
          }}};
}

}  // namespace

std::vector<Route> ServerRoutes() { return {DeployChain(), StopChain(), ClearChain(), CheckChain()}; }

}  // namespace vg::routers
