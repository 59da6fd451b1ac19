/*
 * Serves the admin listener's three GET routes, turning what the metrics module returns into HTTP
 * answers. /metrics and /healthz pass their path straight to AdminAnswerFor. /readyz first probes
 * the node, then etcd, records both outcomes as metrics and lets metrics::Ready form the answer.
 */
#include "admin_routes.hpp"

#include <chrono>

#include "base/async.hpp"
#include "metrics/admin.hpp"

namespace vg {
namespace {

namespace net = boost::asio;

http::Answer FromAdmin(metrics::AdminAnswer a) { return http::Answer{a.status, std::move(a.body), a.content_type, {}}; }

// The coroutine keeps only a view of path, so callers must pass text that outlives it, as the
// string literals below do.
vg::Awaitable<http::Answer> Fixed(std::string_view path) { co_return FromAdmin(metrics::AdminAnswerFor(path)); }

// Ready when the node answers a cheap call (any answer: its errors are still
// answers) and etcd answers within a second.
vg::Awaitable<http::Answer> Ready(const rpc::NodeEndpoint& node, const tasks::TaskStore& tasks) {
  metrics::Probe node_probe, etcd_probe;
  std::string body = rpc::RequestBody("Vantrel.GetLastHeader", "null");
  auto answer = co_await rpc::PostJson(node, std::move(body));
  node_probe.ok = answer.has_value();
  if (!answer) node_probe.reason = answer.error().message;
  // Asked even when the node failed, so one answer covers both; the probes run in turn and their
  // waits add up.
  auto etcd = co_await tasks.Ping(std::chrono::seconds(1));
  etcd_probe.ok = etcd.has_value();
  if (!etcd) etcd_probe.reason = etcd.error().message;
  metrics::NodeAnswers(node_probe.ok);
  metrics::EtcdAnswers(etcd_probe.ok);
  co_return FromAdmin(metrics::Ready(node_probe, etcd_probe));
}

}  // namespace

void AddAdminRoutes(http::Dispatcher& admin, const rpc::NodeEndpoint& node, const tasks::TaskStore& tasks) {
  admin.Add("GET", "/metrics", [](http::Context&) { return Fixed("/metrics"); });
  admin.Add("GET", "/healthz", [](http::Context&) { return Fixed("/healthz"); });
  admin.Add("GET", "/readyz", [&node, &tasks](http::Context&) { return Ready(node, tasks); });
}

}  // namespace vg
