#pragma once
// JSON-RPC 2.0 client of the ledger node over HTTP POST, on the service's
// asynchronous HTTP client: a call waits for the node without holding a thread.
//
// Calls honour jrpcTimeout (seconds, 0 = no limit) and never read more than
// kMaxAnswer bytes of an answer.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/async.hpp"
#include "base/error.hpp"
#include "http/client.hpp"
#include "json/json.hpp"

namespace vg::rpc {

// Parameter of a call that has none: sent as null.
struct NoParams {};

// How a call reads the node's result into the caller's record: `whole`
// takes the whole answer and reads a plain result in one pass (see
// ReadPlainResult; null: never); `text` takes the text of `result` after the
// answer was read in two steps (AnswerResult), which every other answer gets.
struct ResultReader {
  bool (*whole)(std::string_view answer, void* into);
  Result<void> (*text)(std::string_view result, void* into);
};

namespace detail {

// The result member as the one-pass read takes it: straight into the
// caller's record, the first time it comes.
template <class R>
struct ResultInPlace {
  R* into = nullptr;
  int seen = 0;
  bool null = false;
  bool ReadJson(json::detail::Reader& r, int depth) {
    ++seen;
    null = r.Peek() == 'n';
    if (null || seen > 1) return r.SkipValue(depth);
    return json::detail::ReadAny(r, *into, depth);
  }
};

// The members of a node's answer, its result read as a `Result`.
template <class Result>
struct AnswerMembers {
  uint64_t id = 0;
  Result result;
  json::Value error;
  static constexpr auto JsonFields() {
    return std::tuple{json::Field("id", &AnswerMembers::id), json::Field("result", &AnswerMembers::result),
                      json::Field("error", &AnswerMembers::error)};
  }
};

}  // namespace detail

// The budget of the generic values (payloads, receipt logs, a query's
// result) read from a node answer of `size` bytes: about their estimated
// memory, 64 MiB or twice the answer, whichever is more. Records hold about
// as much of them as the answer has text; an answer that would build more
// (10 MiB of small values is hundreds of megabytes of them) fails the call
// as a malformed one does.
inline constexpr std::size_t kMinNodeValueBudget = std::size_t{64} << 20;
constexpr std::size_t NodeValueBudget(std::size_t size) {
  return size > kMinNodeValueBudget / 2 ? 2 * size : kMinNodeValueBudget;
}

// Reads a whole answer that is plainly a result (one result, not null, no
// error, everything readable) in one pass: true when `into` holds it, as the
// two-step read would have filled it. False for any other answer, which the
// two-step read then words as before: `into` is left as the read left it
// (re-reading the same result text gives the same record), or R{} again when
// a second result came.
template <class R>
bool ReadPlainResult(std::string_view answer, R& into) {
  detail::AnswerMembers<detail::ResultInPlace<R>> a;
  a.result.into = &into;
  const bool read = json::Unmarshal(answer, a, NodeValueBudget(answer.size())).has_value();
  if (a.result.seen > 1) into = R{};
  return read && a.result.seen == 1 && !a.result.null && a.error.is_null();
}

// A record that may be read from an answer not yet known to be a result:
// what its sinks are handed stays in the record, and whatever else they would
// do waits for AfterRead(), called once the result has been read for good
// (whether the read succeeded or not). A read that is thrown away is undone
// by making the record anew.
template <class R>
concept ReadsAhead = requires(R& r) {
  r.AfterRead();
};

namespace detail {

template <class R>
void AfterRead(R& into) {
  if constexpr (ReadsAhead<R>) into.AfterRead();
}

// The one-pass read of a call's reader (see ResultReader::whole).
template <class R>
bool ReadWholeAnswer(std::string_view answer, void* record) {
  R& into = *static_cast<R*>(record);
  if (ReadPlainResult(answer, into)) {
    AfterRead(into);
    return true;
  }
  // What a sink was handed goes: the two-step read hands it over again.
  if constexpr (json::detail::HasSink<R>()) into = R{};
  return false;
}

// The second step of the two-step read (see ResultReader::text).
template <class R>
Result<void> ReadResultText(std::string_view text, void* record) {
  R& into = *static_cast<R*>(record);
  auto read = json::Unmarshal(text, into, NodeValueBudget(text.size()));
  AfterRead(into);
  return read;
}

}  // namespace detail

// Largest node answer that is read; a longer one fails the call.
inline constexpr std::size_t kMaxAnswer = std::size_t{256} << 20;

// How the node is reached: one per process, shared by every request.
struct NodeEndpoint {
  http::Client& http;
  std::string url;
  std::chrono::seconds timeout{0};  // the whole call; 0: no limit
  std::size_t max_answer = kMaxAnswer;
};

namespace detail {

// The call once the parameter is written as JSON: `read` is handed the
// answer, or the text of its `result` (a view into the answer), and `into`.
// Needs only the node's endpoint and `read` to outlive it. CallNode's wait.
[[nodiscard]] vg::Awaitable<Result<void>> CallWritten(const NodeEndpoint& node, std::string_view method,
                                                      std::string params_json, const ResultReader& read, void* into);

}  // namespace detail

// The one call of the node: sends `params` (NoParams gives null) to `method`
// and reads the node's result into `into`. Fails with the writer's, the HTTP
// client's or the JSON reader's message, or with the node's error (see
// AnswerResult). On failure `into` may be partly filled and must not be
// used. Not a coroutine itself: the call waits in detail::CallWritten, so a
// caller that awaits it directly costs no frame of its own.
template <class P, class R>
[[nodiscard]] vg::Awaitable<Result<void>> CallNode(const NodeEndpoint& node, std::string_view method, const P& params,
                                                   R& into) {
  std::string params_json;
  if constexpr (std::is_same_v<P, NoParams>) {
    params_json = "null";
  } else {
    auto written = json::Marshal(params);
    if (!written) return vg::Ready<Result<void>>(std::unexpected(std::move(written.error())));
    params_json = std::move(*written);
  }
  // Read where it lies in the answer: the result may be most of a large
  // answer. A result read through a sink is handed over as it is read, so
  // unless the record reads ahead, it is read only once the answer is known
  // to be a result: in two steps.
  static constexpr ResultReader read{
      json::detail::HasSink<R>() && !ReadsAhead<R> ? nullptr : &detail::ReadWholeAnswer<R>, &detail::ReadResultText<R>};
  return detail::CallWritten(node, method, std::move(params_json), read, &into);
}

// The request body: {"jsonrpc":"2.0","method":...,"params":[<params_json>],"id":0}.
std::string RequestBody(std::string_view method, std::string_view params_json);

// The request body as it may be logged: the members passwd, oldPass, newPass
// and privkey (at any depth) are left out of the parameter.
std::string LoggableRequest(std::string_view method, std::string_view params_json);

// Reads a whole answer body: the text of `result`, or the call's error:
//   error is a non-empty text  -> that text
//   error is ""                -> "unspecified error"
//   no result and no error     -> "invalid error <nil>"
//   error is another value     -> "invalid error " + its compact JSON
//   not a response object      -> the JSON reader's message
// The text of `result` is a view into body, not a copy.
[[nodiscard]] Result<std::string_view> AnswerResult(std::string_view body);

// POSTs `body` to the node with Content-Type application/json and returns the
// whole answer body whatever the HTTP status; failures read
// Post "URL": <what went wrong>, the URL without credentials. `timed_out`,
// when given, tells whether the call's time-out ended it.
[[nodiscard]] vg::Awaitable<Result<std::string>> PostJson(const NodeEndpoint& node, std::string body,
                                                          bool* timed_out = nullptr);

}  // namespace vg::rpc
