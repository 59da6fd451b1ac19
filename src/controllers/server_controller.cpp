#include "controllers/server_controller.hpp"

#include <memory>

#include "app/log.hpp"
#include "ids/ids.hpp"
#include "deploy/background.hpp"
#include "deploy/blocking.hpp"
#include "deploy/health_check.hpp"
#include "deploy/orchestrate.hpp"
#include "deploy/response.hpp"
#include "deploy/server.hpp"
#include "metrics/service.hpp"
#include "tasks/task.hpp"

namespace vg::controllers {
namespace {

const log::Logger& clog() {
  static const log::Logger logger("controllers");
  return logger;
}

// The request body with every password masked; a body that is not JSON is
// not shown at all, and a very long one only in part.
void PrintBody(const std::string& body) {
  constexpr size_t kMaxShown = 1 << 20;
  auto masked = deploy::MaskPasswords(body, kMaxShown);
  if (!masked) return;
  if (masked->size() > kMaxShown) {
    masked->resize(kMaxShown);
    *masked += "...(cut)";
  }
  log::Print(*masked);
}

http::Answer Envelope(std::string_view code, const json::Value& message, const auto& result) {
  auto bytes = deploy::MarshaResponse(code, message, result);
  if (!bytes) return http::InternalFailure();
  return http::Envelope(*std::move(bytes));
}

}  // namespace

Action ServerController::DeployChain(http::Context& ctx) {
  PrintBody(ctx.RawBody());
  auto list = deploy::DecodeServerList(ctx.RawBody());
  if (!list) {
    clog().Error(std::string("unmarshal have err:") + list.error().message);
    co_return Envelope(deploy::kCodeBadRequest, "Request Parameter error", std::string());
  }
  tasks::Task task{ids::UniqueId(), "process", ""};
  // Room for the deployment and its health check, or nothing starts.
  if (!deploy::ReserveBackground(2)) {
    clog().Error("deployment not started: too many deployment tasks are running");
    co_return http::InternalFailure();
  }
  if (auto r = co_await s.owners.Claim(task); !r) {
    deploy::ReleaseBackground(2);
    clog().Error(std::string("PutData have err:") + r.error().message);
    co_return http::InternalFailure();
  }
  metrics::DeployTaskStatus(task.TaskStatus);
  auto servers = std::make_shared<const std::vector<deploy::Server>>(std::move(list->serverList));
  auto progress = std::make_shared<deploy::DeployProgress>();
  deploy::RunReserved([servers, progress] { deploy::StartAll(*servers, {}, progress.get()); });
  deploy::RunReserved([servers, task, progress, &owners = s.owners] {
    deploy::CheckOps ops;
    ops.put = [&owners](const tasks::Task& t) { return owners.StoreBlocking(t); };
    ops.broken = [progress] { return progress->copy_failed.load(); };
    deploy::ChainCheck(*servers, task, ops);
  });
  co_return Envelope(deploy::kCodeOk, "The deployment task has started.", task);
}

Action ServerController::StopChain(http::Context& ctx) {
  PrintBody(ctx.RawBody());
  auto list = deploy::DecodeServerList(ctx.RawBody());
  if (!list) {
    clog().Error(std::string("unmarshal have err:") + list.error().message);
    co_return Envelope(deploy::kCodeBadRequest, list.error().message, std::string());
  }
  int64_t failed = co_await deploy::OnBlockingPool([&servers = list->serverList] { return deploy::StopAll(servers); });
  co_return Envelope(deploy::kCodeOk, (std::to_string(failed) + " machines stopped failing."), std::string());
}

Action ServerController::ClearChain(http::Context& ctx) {
  PrintBody(ctx.RawBody());
  auto list = deploy::DecodeServerList(ctx.RawBody());
  if (!list) {
    clog().Error(std::string("unmarshal have err:") + list.error().message);
    co_return Envelope(deploy::kCodeBadRequest, list.error().message, std::string());
  }
  if (!deploy::ReserveBackground(1)) {
    clog().Error("too many deployment tasks are running; nothing cleared");
    co_return http::InternalFailure();
  }
  auto servers = std::make_shared<const std::vector<deploy::Server>>(std::move(list->serverList));
  deploy::RunReserved([servers] { deploy::ClearAll(*servers); });
  co_return Envelope(deploy::kCodeOk, "Vantrel related files have been cleared.", std::string());
}

}  // namespace vg::controllers
