#include "controllers/server_controller.hpp"

#include "controllers/controller_log.hpp"
#include "deploy/deployer.hpp"
#include "deploy/response.hpp"
#include "ids/ids.hpp"
#include "tasks/task.hpp"

namespace vg::controllers {
namespace {

http::Answer Envelope(std::string_view code, const json::Value& message, const auto& result) {
  auto bytes = deploy::MarshaResponse(code, message, result);
  // A response that cannot be marshalled becomes an internal failure instead of a partial
  // envelope.
  if (!bytes) return http::InternalFailure();
  return http::Envelope(*std::move(bytes));
}

// The answer to a request that started nothing. A bad list is answered with
// `bad_list_message`, or the reader's message when that is empty; `busy` is
// the line logged when no place was free.
http::Answer Refused(const deploy::Refusal& r, std::string_view bad_list_message, std::string_view busy) {
  switch (r.why) {
    case deploy::Refusal::Why::BadList:
      ControllersLog().Error("unmarshal have err:" + r.message);
      return Envelope(deploy::kCodeBadRequest, bad_list_message.empty() ? r.message : std::string(bad_list_message),
                      std::string());
    case deploy::Refusal::Why::BadEntry:
      ControllersLog().Error("request refused: " + r.message);
      return Envelope(deploy::kCodeBadRequest, r.message, std::string());
    case deploy::Refusal::Why::Busy: ControllersLog().Error(busy); return http::InternalFailure();
    case deploy::Refusal::Why::NotClaimed:
      ControllersLog().Error("PutData have err:" + r.message);
      return http::InternalFailure();
  }
  return http::InternalFailure();
}

// Where the detail record of a stop or clear is read.
std::string DetailLocation(std::string_view id) { return "/v1/task/getTaskDetail?taskId=" + std::string(id); }

}  // namespace

Action ServerController::DeployChain(http::Context& ctx) {
  auto task = co_await s.deployer.Deploy(ctx.RawBody());
  if (!task) {
    co_return Refused(task.error(), "Request Parameter error",
                      "deployment not started: too many deployment tasks are running");
  }
  co_return Envelope(deploy::kCodeOk, "The deployment task has started.", *task);
}

Action ServerController::StopChain(http::Context& ctx) {
  const std::string id = ids::UniqueId();
  auto stopped = co_await s.deployer.Stop(ctx.RawBody(), id);
  if (!stopped) co_return Refused(stopped.error(), "", "");
  auto answer = Envelope(deploy::kCodeOk, (std::to_string(stopped->failed) + " machines stopped failing."),
                         std::string());
  // Only a record that is there is pointed at.
  if (stopped->recorded) answer.headers.emplace_back("Location", DetailLocation(id));
  co_return answer;
}

Action ServerController::ClearChain(http::Context& ctx) {
  const std::string id = ids::UniqueId();
  auto cleared = co_await s.deployer.Clear(ctx.RawBody(), id);
  if (!cleared) co_return Refused(cleared.error(), "", "too many deployment tasks are running; nothing cleared");
  auto answer = Envelope(deploy::kCodeOk, "Vantrel related files have been cleared.", std::string());
  if (cleared->recorded) answer.headers.emplace_back("Location", DetailLocation(id));
  co_return answer;
}

Action ServerController::CheckChain(http::Context& ctx) {
  // No body at all is a missing input, answered as every route answers one.
  if (ctx.RawBody().empty()) co_return http::BadRequest();
  auto report = co_await s.deployer.Probe(ctx.RawBody());
  if (!report && report.error().why == deploy::Refusal::Why::Busy) {
    co_return http::Problem(503, "Service Unavailable", "Too many deployment tasks and checks are running.");
  }
  if (!report) co_return http::Problem(400, "Bad Request", "The body is not a server list: " + report.error().message);
  auto bytes = json::Marshal(*report);
  if (!bytes) co_return http::Problem(500, "Internal Server Error", "The report could not be written.");
  co_return http::Json(*std::move(bytes));
}

}  // namespace vg::controllers
