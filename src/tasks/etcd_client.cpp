#include "tasks/etcd_client.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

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


// Requests are built in named locals, never as braced temporaries of a
// co_await expression, which GCC 12 cannot compile in a coroutine.

// The request's compact JSON: the gateway's members in their order (an
// object's keys are sorted), the bytes the records were always sent as.
std::string Json(json::Object o) {
  auto text = json::Marshal(json::Value(std::move(o)));
  return text ? *text : std::string("{}");
}

json::Value Str(std::string s) { return json::Value(std::move(s)); }
json::Value B64(std::string_view s) { return json::Value(app::Base64Encode(s)); }

// A text member of an answer (etcd writes 64-bit numbers as texts); empty when absent.
std::string Member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// A decimal member's value; 0 when absent or not a number.
int64_t Number(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

std::string Url(std::string url, std::string_view path) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + std::string(path);
}

}  // namespace

EtcdClient::EtcdClient(http::Client& http, std::string_view etcd_urls) : http_(http) {
  for (std::string_view one : app::ListItems(etcd_urls)) endpoints_.emplace_back(one);
  if (endpoints_.empty()) endpoints_.emplace_back();
}

// POSTs a JSON body to the v3 gateway path of the endpoint that answered
// last, moving on to the others in turn while they cannot be reached or
// answer that they have no leader. A few rounds, with a pause between, span
// a leader election (about a second) after a member dies.
vg::Awaitable<Result<json::Value>> EtcdClient::Call(std::string_view path, json::Object request) const {
  std::string body = Json(std::move(request));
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
vg::Awaitable<Result<json::Value>> EtcdClient::CallOne(const std::string& endpoint, std::string_view path,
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

vg::Awaitable<Result<void>> EtcdClient::Ping(std::chrono::milliseconds limit) const {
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

vg::Awaitable<Result<RangeAnswer>> EtcdClient::Range(RangeRequest req) const {
  json::Object body{{"key", B64(req.key)}};
  if (req.range_end) body.emplace("range_end", B64(*req.range_end));
  if (req.keys_only) body.emplace("keys_only", json::Value(true));
  if (req.limit > 0) body.emplace("limit", json::Value(static_cast<double>(req.limit)));
  if (req.revision > 0) body.emplace("revision", Str(std::to_string(req.revision)));
  auto answer = co_await Call("/v3/kv/range", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  RangeAnswer out;
  if (const json::Value* kvs = answer->find("kvs"); kvs && kvs->is_array()) {
    for (const auto& kv : kvs->as_array()) {
      KeyValue one{app::Base64Decode(Member(kv, "key")), std::string(), Member(kv, "mod_revision")};
      // An empty value is left out of the answer.
      if (const json::Value* v = kv.find("value")) {
        one.value = v->is_string() ? app::Base64Decode(v->as_string()) : Fail("etcd: unreadable answer");
      }
      out.kvs.push_back(std::move(one));
    }
  }
  const json::Value* more = answer->find("more");
  out.more = more && more->is_bool() && more->as_bool();
  if (const json::Value* header = answer->find("header")) out.revision = Number(Member(*header, "revision"));
  co_return out;
}

vg::Awaitable<Result<void>> EtcdClient::Put(std::string key, std::string value, std::string lease) const {
  json::Object body{{"key", B64(key)}, {"value", B64(value)}};
  if (!lease.empty()) body.emplace("lease", Str(std::move(lease)));
  auto answer = co_await Call("/v3/kv/put", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  co_return Result<void>{};
}

vg::Awaitable<Result<void>> EtcdClient::DeleteRange(std::string key) const {
  json::Object body{{"key", B64(key)}};
  auto answer = co_await Call("/v3/kv/deleterange", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  co_return Result<void>{};
}

vg::Awaitable<Result<bool>> EtcdClient::Txn(std::vector<Compare> compare, std::vector<TxnOp> success) const {
  json::Array cmp;
  for (const auto& c : compare) {
    const bool mod = c.target == Compare::Target::ModRevision;
    cmp.push_back(json::Value(json::Object{{"key", B64(c.key)},
                                           {"target", Str(mod ? "MOD" : "VERSION")},
                                           {"result", Str("EQUAL")},
                                           {mod ? "mod_revision" : "version", Str(c.value)}}));
  }
  json::Array ops;
  for (const auto& op : success) {
    if (op.kind == TxnOp::Kind::Delete) {
      ops.push_back(
          json::Value(json::Object{{"request_delete_range", json::Value(json::Object{{"key", B64(op.key)}})}}));
      continue;
    }
    json::Object put{{"key", B64(op.key)}, {"value", B64(op.value)}};
    if (!op.lease.empty()) put.emplace("lease", Str(op.lease));
    ops.push_back(json::Value(json::Object{{"request_put", json::Value(std::move(put))}}));
  }
  json::Object body{{"success", json::Value(std::move(ops))}};
  if (!cmp.empty()) body.emplace("compare", json::Value(std::move(cmp)));
  auto answer = co_await Call("/v3/kv/txn", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  const json::Value* s = answer->find("succeeded");
  co_return s && s->is_bool() && s->as_bool();
}

vg::Awaitable<Result<std::string>> EtcdClient::Grant(std::chrono::seconds ttl) const {
  json::Object body{{"TTL", json::Value(double(ttl.count()))}};
  auto answer = co_await Call("/v3/lease/grant", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  std::string id = Member(*answer, "ID");
  if (id.empty()) co_return Fail("etcd: no lease in the answer");
  co_return id;
}

vg::Awaitable<Result<std::string>> EtcdClient::KeepAlive(std::string lease) const {
  json::Object body{{"ID", Str(std::move(lease))}};
  auto answer = co_await Call("/v3/lease/keepalive", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  const json::Value* result = answer->find("result");
  co_return result ? Member(*result, "TTL") : std::string();
}

vg::Awaitable<Result<void>> EtcdClient::Revoke(std::string lease) const {
  json::Object body{{"ID", Str(std::move(lease))}};
  auto answer = co_await Call("/v3/lease/revoke", std::move(body));
  if (!answer) co_return std::unexpected(answer.error());
  co_return Result<void>{};
}

namespace {

// One answer line of a watch: its events, appended to `out`, or how the
// watch ends.
std::optional<WatchEnd> ReadWatchLine(std::string_view line, std::vector<WatchEvent>& out) {
  auto v = json::Parse(line);
  if (!v || !v->is_object()) return WatchEnd{WatchEnd::Why::Failed, 0, "etcd: unreadable watch answer"};
  const json::Value* result = v->find("result");
  if (!result || !result->is_object()) {
    const json::Value* error = v->find("error");
    std::string message = error ? Member(*error, "message") : std::string();
    return WatchEnd{WatchEnd::Why::Failed, 0, "etcd: " + (message.empty() ? "unreadable watch answer" : message)};
  }
  if (const json::Value* c = result->find("canceled"); c && c->is_bool() && c->as_bool()) {
    const int64_t compacted = Number(Member(*result, "compact_revision"));
    if (compacted > 0) return WatchEnd{WatchEnd::Why::Compacted, compacted, {}};
    std::string reason = Member(*result, "cancel_reason");
    return WatchEnd{WatchEnd::Why::Failed, 0, "etcd: watch canceled" + (reason.empty() ? "" : ": " + reason)};
  }
  const json::Value* events = result->find("events");
  if (!events || !events->is_array()) return std::nullopt;
  for (const auto& e : events->as_array()) {
    const json::Value* kv = e.find("kv");
    if (!kv || !kv->is_object()) continue;
    auto key = app::Base64Decode(Member(*kv, "key"));
    auto value = app::Base64Decode(Member(*kv, "value"));
    if (!key || !value) return WatchEnd{WatchEnd::Why::Failed, 0, "etcd: unreadable watch answer"};
    out.push_back(WatchEvent{Member(e, "type") != "DELETE", *std::move(key), *std::move(value),
                             Number(Member(*kv, "mod_revision"))});
  }
  return std::nullopt;
}

}  // namespace

vg::Awaitable<WatchEnd> EtcdClient::Watch(WatchRequest req,
                                          std::function<bool(const std::vector<WatchEvent>&)> on_events,
                                          http::StreamCancel& cancel) const {
  int64_t next = req.start_revision;
  size_t at = current_.load(std::memory_order_relaxed) % endpoints_.size();
  int failures = 0;
  std::string last_error = "etcd: no endpoint";
  while (!cancel.cancelled()) {
    json::Object create{{"key", B64(req.key)}};
    if (req.range_end) create.emplace("range_end", B64(*req.range_end));
    if (next > 0) create.emplace("start_revision", Str(std::to_string(next)));
    http::ClientRequest call;
    call.url = Url(endpoints_[at], "/v3/watch");
    call.body = Json(json::Object{{"create_request", json::Value(std::move(create))}});
    call.connect_timeout = kDialTimeout;
    call.timeout = kRequestTimeout;  // until the answer's head; the stream itself has no limit
    call.max_answer = kMaxAnswer;
    std::optional<WatchEnd> ended;
    bool heard = false;
    std::vector<WatchEvent> batch;
    // Named, never a temporary of the co_await expression (GCC 12).
    std::function<bool(std::string_view)> on_line = [&](std::string_view line) {
      heard = true;
      batch.clear();
      ended = ReadWatchLine(line, batch);
      if (ended) return false;
      if (batch.empty()) return true;
      next = std::max(next, batch.back().mod_revision + 1);
      if (on_events(batch)) return true;
      ended = WatchEnd{WatchEnd::Why::Stopped, 0, {}};
      return false;
    };
    auto answer = co_await http_.PostLines(call, kMaxWatchLine, on_line, cancel);
    if (ended) {
      if (ended->why != WatchEnd::Why::Compacted) ended->next_revision = next;
      co_return *ended;
    }
    if (cancel.cancelled()) break;
    if (!answer && answer.error().kind == http::ClientFailure::TooLarge) {
      co_return WatchEnd{WatchEnd::Why::TooLarge, next, {}};
    }
    // The stream dropped or was refused: again from `next`, at the next
    // endpoint when this one did not answer at all.
    if (heard) failures = 0;
    last_error = !answer ? "etcd: " + answer.error().message
                         : "etcd: watch ended (HTTP status " + std::to_string(answer->status) + ")";
    if (!answer || answer->status != 200) at = (at + 1) % endpoints_.size();
    if (++failures >= kWatchAttempts) co_return WatchEnd{WatchEnd::Why::Failed, next, last_error};
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    pause.expires_after(kRoundPause * failures);
    boost::system::error_code ec;
    co_await pause.async_wait(boost::asio::redirect_error(vg::kUseAwaitable, ec));
  }
  co_return WatchEnd{WatchEnd::Why::Stopped, next, {}};
}

}  // namespace vg::tasks
