#include "rpc/jsonclient.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/log.hpp"
#include "app/strings.hpp"
#include "metrics/service.hpp"
#include "rpc/log.hpp"

namespace vg::rpc {
namespace {

// Longest request or answer text written to the debug log; the rest is
// summarised so a huge body never becomes a huge log line.
constexpr std::size_t kMaxLoggedText = 64 << 10;
constexpr int kConnectTimeoutSeconds = 10;

std::string Shortened(std::string_view text) {
  if (text.size() <= kMaxLoggedText) return std::string(text);
  return std::string(text.substr(0, kMaxLoggedText)) + "... (" + std::to_string(text.size()) + " bytes)";
}

using ClientResponse = detail::AnswerMembers<json::RawView>;

// The member names whose values are never logged, in lower case.
constexpr std::array<std::string_view, 4> kSecrets{"passwd", "oldpass", "newpass", "privkey"};

bool IsSecretKey(std::string_view key) {
  return std::ranges::any_of(kSecrets, [&](std::string_view s) { return app::EqualsNoCase(s, key); });
}

void DropSecrets(json::Value& v) {
  if (v.is_object()) {
    auto& obj = v.as_object();
    for (auto it = obj.begin(); it != obj.end();) {
      if (IsSecretKey(it->first)) {
        it = obj.erase(it);
      } else {
        DropSecrets(it->second);
        ++it;
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) DropSecrets(e);
  }
}

// True when one of the secret member names appears anywhere in the text,
// without regard to letter case (looked for without copying the text).
bool MayHoldSecret(std::string_view text) {
  constexpr size_t kShortest = [] {
    size_t n = SIZE_MAX;
    for (std::string_view s : kSecrets) n = std::min(n, s.size());
    return n;
  }();
  if (text.size() < kShortest) return false;  // the parameters of most calls: "null", "[]"
  auto same = [](char a, char b) { return app::LowerChar(a) == b; };
  for (std::string_view s : kSecrets) {
    // std::search, not std::ranges::search: the latter does not compile with clang 15 and libstdc++ 12 (fuzz build).
    if (std::search(text.begin(), text.end(), s.begin(), s.end(), same) != text.end()) return true;
  }
  return false;
}

// The request as logged: secrets left out, and at most kMaxLoggedText bytes
// of it, so a big parameter (a signed transaction) costs no big copy.
std::string LoggedRequest(std::string_view method, std::string_view params_json) {
  if (MayHoldSecret(params_json)) return Shortened(LoggableRequest(method, params_json));
  if (params_json.size() <= kMaxLoggedText) return RequestBody(method, params_json);
  std::string head = RequestBody(method, params_json.substr(0, kMaxLoggedText));
  head.resize(kMaxLoggedText);
  return head + "... (" + std::to_string(RequestBody(method, {}).size() + params_json.size()) + " bytes)";
}

}  // namespace

std::string RequestBody(std::string_view method, std::string_view params_json) {
  std::string body;
  body.reserve(method.size() + params_json.size() + 64);
  body += R"({"jsonrpc":"2.0","method":)";
  json::AppendQuoted(body, method);
  body += R"(,"params":[)";
  body += params_json;
  body += R"(],"id":0})";
  return body;
}

std::string LoggableRequest(std::string_view method, std::string_view params_json) {
  if (!MayHoldSecret(params_json)) return RequestBody(method, params_json);
  auto value = json::Parse(params_json);
  if (!value) return RequestBody(method, R"("<withheld>")");
  DropSecrets(*value);
  auto text = json::Marshal(*value);
  return RequestBody(method, text ? std::string_view(*text) : std::string_view(R"("<withheld>")"));
}

Result<std::string_view> AnswerResult(std::string_view body) {
  ClientResponse resp;
  if (auto r = json::Unmarshal(body, resp, NodeValueBudget(body.size())); !r) return std::unexpected(r.error());
  bool no_result = resp.result.text.empty() || resp.result.text == "null";
  if (!resp.error.is_null() || no_result) {
    if (resp.error.is_string()) {
      if (resp.error.as_string().empty()) return Fail("unspecified error");
      return Fail(resp.error.as_string());
    }
    if (resp.error.is_null()) return Fail("invalid error <nil>");
    auto text = json::Marshal(resp.error);
    return Fail("invalid error " + (text ? *text : std::string("<unprintable>")));
  }
  return resp.result.text;
}

namespace {

http::ClientRequest NodeRequest(const NodeEndpoint& node, std::string body) {
  http::ClientRequest req;
  req.url = node.url;
  req.body = std::move(body);
  req.timeout = node.timeout;
  req.connect_timeout = std::chrono::seconds(kConnectTimeoutSeconds);
  req.max_answer = node.max_answer;
  return req;
}

// The answer's body, or the failure as PostJson words it.
Result<std::string> NodeAnswer(const NodeEndpoint& node, http::ClientResult<http::ClientAnswer>& answer,
                               bool* timed_out) {
  if (answer) return std::move(answer->body);
  if (timed_out) *timed_out = answer.error().kind == http::ClientFailure::Timeout;
  std::string what = answer.error().kind == http::ClientFailure::TooLarge
                         ? "node answer larger than " + std::to_string(node.max_answer) + " bytes"
                         : std::move(answer.error().message);
  return Fail("Post \"" + app::RedactedUrl(node.url) + "\": " + what);
}

}  // namespace

vg::Awaitable<Result<std::string>> PostJson(const NodeEndpoint& node, std::string body, bool* timed_out) {
  const http::ClientRequest req = NodeRequest(node, std::move(body));
  auto answer = co_await node.http.Post(req);
  co_return NodeAnswer(node, answer, timed_out);
}

namespace detail {

vg::Awaitable<Result<void>> CallWritten(const NodeEndpoint& node, std::string_view method, std::string params_json,
                                        const ResultReader& read, void* into) {
  const bool debug = log::Enabled(log::Level::Debug);  // below it, the lines are not even built
  std::string body = RequestBody(method, params_json);
  if (debug) {
    // A short request without secrets is logged as sent, without building it again.
    if (params_json.size() <= kMaxLoggedText && !MayHoldSecret(params_json)) {
      Log().Debug("request JsonStr", {{body, ""}});
    } else {
      Log().Debug("request JsonStr", {{LoggedRequest(method, params_json), ""}});
    }
  }
  metrics::NodeCallInFlight in_flight;
  const auto started = std::chrono::steady_clock::now();
  auto took = [&] { return std::chrono::steady_clock::now() - started; };
  bool timed_out = false;
  // The node is called here rather than through PostJson: a coroutine less per call.
  const http::ClientRequest req = NodeRequest(node, std::move(body));
  auto posted = co_await node.http.Post(req);
  auto answer = NodeAnswer(node, posted, &timed_out);
  if (!answer) {
    metrics::ObserveNodeCall(method, timed_out ? metrics::NodeOutcome::Timeout : metrics::NodeOutcome::Failed, took());
    co_return std::unexpected(answer.error());
  }
  if (debug) {
    if (answer->size() <= kMaxLoggedText) {
      log::Root().Debug("response", {{*answer, ""}});
    } else {
      log::Root().Debug("response", {{Shortened(*answer), ""}});
    }
  }
  // Most answers are a plain result, read in one pass; the rest in two, for their messages.
  if (read.whole && read.whole(*answer, into)) {
    metrics::ObserveNodeCall(method, metrics::NodeOutcome::Ok, took());
    co_return Result<void>{};
  }
  auto result = AnswerResult(*answer);
  // A JSON-RPC answer that names an error is the node's; anything else unreadable is a failed call.
  metrics::NodeOutcome outcome = metrics::NodeOutcome::Ok;
  if (!result) {
    outcome = answer->find("\"error\"") != std::string::npos ? metrics::NodeOutcome::NodeError
                                                             : metrics::NodeOutcome::Failed;
  }
  metrics::ObserveNodeCall(method, outcome, took());
  if (!result) co_return std::unexpected(result.error());
  co_return read.text(*result, into);
}

}  // namespace detail

}  // namespace vg::rpc
