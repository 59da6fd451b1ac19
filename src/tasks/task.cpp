#include "tasks/task.hpp"

#include "tasks/task_id.hpp"

#include <chrono>
#include <memory>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "app/base64.hpp"
#include "app/strings.hpp"
#include "metrics/service.hpp"

namespace vg::tasks {

namespace {

constexpr auto kDialTimeout = std::chrono::seconds(5);        // dialTimeout
constexpr auto kRequestTimeout = std::chrono::seconds(10);    // requestTimeout
constexpr size_t kMaxAnswer = 1 << 20;                        // an answer about one small record
constexpr int kRounds = 4;                                    // passes over the endpoint list
constexpr auto kRoundPause = std::chrono::milliseconds(250);  // times the pass number

// Errors of a member that has lost its leader or is electing one: another
// member, or the same a moment later, will do.
bool Transient(std::string_view message) {
  if (message.starts_with("etcd: ")) message.remove_prefix(6);
  for (std::string_view e :
       {"etcdserver: leader changed", "etcdserver: no leader", "etcdserver: request timed out",
        "etcdserver: request timed out, possibly due to previous leader failure", "etcdserver: too many requests"}) {
    if (message == e) return true;
  }
  return false;
}

}  // namespace

TaskStore::TaskStore(http::Client& http, std::string_view etcd_urls, vg::Executor io)
    : http_(http), io_(std::move(io)) {
  for (std::string_view one : app::ListItems(etcd_urls)) endpoints_.emplace_back(one);
  if (endpoints_.empty()) endpoints_.emplace_back();
}

// POSTs a JSON body to the v3 gateway path of the endpoint that answered
// last, moving on to the others in turn while they cannot be reached or
// answer that they have no leader. A few rounds, with a pause between, span
// a leader election (about a second) after a member dies.
vg::Awaitable<Result<json::Value>> TaskStore::Call(std::string_view path, std::string body) const {
  Result<json::Value> last = Fail("etcd: no endpoint");
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
      pause.expires_after(kRoundPause * round);
      boost::system::error_code ec;
      co_await pause.async_wait(boost::asio::redirect_error(vg::kUseAwaitable, ec));
    }
    const size_t first = current_.load(std::memory_order_relaxed);
    bool electing = false;  // some member answered that it has no leader now
    for (size_t i = 0; i < endpoints_.size(); ++i) {
      size_t at = (first + i) % endpoints_.size();
      bool next = false;
      last = co_await CallOne(endpoints_[at], path, body, next);
      if (!next) {
        if (at != first) current_.store(at, std::memory_order_relaxed);
        co_return last;
      }
      electing = electing || (!last && Transient(last.error().message));
    }
    // Members that cannot be reached stay so: only an election is waited out.
    if (!electing) break;
  }
  co_return last;
}

// One endpoint; `next` is set when another endpoint may do better.
vg::Awaitable<Result<json::Value>> TaskStore::CallOne(const std::string& endpoint, std::string_view path,
                                                      const std::string& body, bool& next) const {
  std::string url = endpoint;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;

  http::ClientRequest req;
  req.url = url;
  req.body = body;
  req.connect_timeout = kDialTimeout;
  req.timeout = kRequestTimeout;
  req.max_answer = kMaxAnswer;
  auto answer = co_await http_.Post(req);
  metrics::ObserveEtcdCall(answer ? metrics::EtcdOutcome::Ok
                           : answer.error().kind == http::ClientFailure::Timeout ||
                                   answer.error().kind == http::ClientFailure::ConnectTimeout
                               ? metrics::EtcdOutcome::Timeout
                               : metrics::EtcdOutcome::Failed);
  if (!answer) {
    const auto& e = answer.error();
    // A connection that broke (a member killed under a kept-alive
    // connection) is worth another endpoint too; the calls are puts of
    // whole records or compare-and-swaps, so a repeat does no harm.
    next = e.kind == http::ClientFailure::Connect || e.kind == http::ClientFailure::ConnectTimeout ||
           e.kind == http::ClientFailure::Timeout || e.kind == http::ClientFailure::Transfer;
    switch (e.kind) {
      case http::ClientFailure::ConnectTimeout:
        co_return Fail("etcd: no connection to " + app::RedactedUrl(url) + " within 5 s: " + e.message);
      case http::ClientFailure::Timeout: co_return Fail("etcd: context deadline exceeded");
      case http::ClientFailure::TooLarge: co_return Fail("etcd: answer too large");
      default: co_return Fail("etcd: " + e.message);
    }
  }
  auto v = json::Parse(answer->body);
  if (answer->status != 200) {
    if (v && v->is_object()) {
      for (std::string_view key : {"message", "error"}) {
        if (const json::Value* m = v->find(key); m && m->is_string() && !m->as_string().empty()) {
          next = Transient(m->as_string());
          co_return Fail("etcd: " + m->as_string());
        }
      }
    }
    co_return Fail(std::string("etcd: HTTP status ") + std::to_string(answer->status));
  }
  if (!v || !v->is_object()) co_return Fail("etcd: unreadable answer");
  co_return *std::move(v);
}

Result<std::string> MarshalToString(const Task& task) { return json::Marshal(task); }

vg::Awaitable<Result<void>> TaskStore::Put(Task task) const {
  auto value = MarshalToString(task);
  if (!value) co_return std::unexpected(value.error());
  json::Object req{{"key", json::Value(app::Base64Encode(task.TaskID))},
                   {"value", json::Value(app::Base64Encode(*value))}};
  auto body = json::Marshal(json::Value(std::move(req)));
  if (!body) co_return std::unexpected(body.error());
  auto answer = co_await Call("/v3/kv/put", std::move(*body));
  if (!answer) co_return std::unexpected(answer.error());
  co_return Result<void>{};
}

vg::Awaitable<Result<std::string>> TaskStore::Get(std::string key) const {
  json::Object req{{"key", json::Value(app::Base64Encode(key))}};
  auto body = json::Marshal(json::Value(std::move(req)));
  if (!body) co_return std::unexpected(body.error());
  auto answer = co_await Call("/v3/kv/range", std::move(*body));
  if (!answer) co_return std::unexpected(answer.error());
  const json::Value* kvs = answer->find("kvs");
  if (!kvs || !kvs->is_array() || kvs->as_array().empty()) {
    co_return UnknownTask(key);
  }
  const json::Value* value = kvs->as_array().front().find("value");
  if (!value) co_return std::string();  // an empty value is left out of the answer
  if (!value->is_string()) co_return Fail("etcd: unreadable answer");
  co_return app::Base64Decode(value->as_string());
}

vg::Awaitable<Result<void>> TaskStore::Ping(std::chrono::milliseconds limit) const {
  std::string last = "no endpoint";
  for (const auto& endpoint : endpoints_) {
    std::string url = endpoint;
    while (!url.empty() && url.back() == '/') url.pop_back();
    http::ClientRequest req;
    req.url = url + "/v3/maintenance/status";
    req.body = "{}";
    req.connect_timeout = limit;
    req.timeout = limit;
    req.max_answer = kMaxAnswer;
    auto answer = co_await http_.Post(req);
    if (answer && answer->status == 200) co_return Result<void>{};
    last = answer ? "HTTP status " + std::to_string(answer->status) : answer.error().message;
  }
  co_return Fail("etcd: " + last);
}

Result<void> TaskStore::PutBlocking(const Task& task) const {
  auto done = boost::asio::co_spawn(io_, Put(task), boost::asio::use_future);
  try {
    return done.get();
  } catch (const std::exception& e) {
    return Fail(std::string("etcd: ") + e.what());
  }
}

}  // namespace vg::tasks
