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

// Largest node answer that is read; a longer one fails the call.
inline constexpr std::size_t kMaxAnswer = std::size_t{256} << 20;

// How the node is reached: one per process, shared by every request.
struct NodeEndpoint {
  http::Client& http;
  std::string url;
  std::chrono::seconds timeout{0};  // the whole call; 0: no limit
  std::size_t max_answer = kMaxAnswer;
};

class JSONClient {
 public:
  explicit JSONClient(const NodeEndpoint& node) : node_(node) {}
  const std::string& url() const { return node_.url; }

  // One call: sends `params` (NoParams gives null) and reads the node's
  // result into `result`. Fails with the writer's, the HTTP client's or the
  // JSON reader's message, or with the node's error (see AnswerResult). On
  // failure `result` may be partly filled and must not be used. Not a
  // coroutine itself: the call waits in CallWith, one frame fewer per call.
  template <class P, class R>
  [[nodiscard]] vg::Awaitable<Result<void>> Call(std::string_view method, const P& params, R& result) const {
    std::string params_json;
    if constexpr (std::is_same_v<P, NoParams>) {
      params_json = "null";
    } else {
      auto written = json::Marshal(params);
      if (!written) return vg::Ready<Result<void>>(std::unexpected(std::move(written.error())));
      params_json = std::move(*written);
    }
    // Read where it lies in the answer: the result may be most of a large answer.
    constexpr ResultReader read = [](std::string_view text, void* into) {
      return json::Unmarshal(text, *static_cast<R*>(into));
    };
    return CallWith(node_, method, std::move(params_json), read, &result);
  }

  // The same with the parameter already written as JSON: `read` is handed the
  // text of the answer's `result` (a view into the answer) and `into`. Needs
  // no JSONClient to outlive it, only the node's endpoint.
  using ResultReader = Result<void> (*)(std::string_view result, void* into);
  [[nodiscard]] static vg::Awaitable<Result<void>> CallWith(const NodeEndpoint& node, std::string_view method,
                                                            std::string params_json, ResultReader read, void* into);

 private:
  const NodeEndpoint& node_;
};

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
