#pragma once
// JSON-RPC 2.0 client of the ledger node over HTTP POST (libcurl).
//
// Each calling thread keeps one curl easy handle and reuses it, so the
// connection to the node stays alive between calls. Calls honour the setting
// jrpc_timeout (seconds, 0 = no limit) and never read more than kMaxAnswer
// bytes of an answer.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "json/json.hpp"

namespace vg::rpc {

// Parameter of a call that has none: sent as null.
struct NoParams {};

// Largest node answer that is read; a longer one fails the call.
inline constexpr std::size_t kMaxAnswer = std::size_t{256} << 20;

class JSONClient {
 public:
  explicit JSONClient(std::string url) : url_(std::move(url)) {}
  const std::string& url() const { return url_; }

  // One call: sends `params` (NoParams gives null) and reads the node's
  // result into `result`. Fails with the writer's, the HTTP client's or the
  // JSON reader's message, or with the node's error (see DecodeAnswer). On
  // failure `result` may be partly filled and must not be used.
  template <class P, class R>
  Result<void> Call(std::string_view method, const P& params, R& result) const {
    std::string params_json;
    if constexpr (std::is_same_v<P, NoParams>) {
      params_json = "null";
    } else {
      auto written = json::Marshal(params);
      if (!written) return std::unexpected(written.error());
      params_json = std::move(*written);
    }
    auto raw = CallRaw(method, params_json);
    if (!raw) return std::unexpected(raw.error());
    return json::Unmarshal(*raw, result);
  }

  // The same with the parameter already written as JSON; returns the text of
  // the node's `result` member.
  Result<std::string> CallRaw(std::string_view method, std::string_view params_json) const;

 private:
  std::string url_;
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
Result<std::string> DecodeAnswer(std::string_view body);

// POSTs `body` to `url` with Content-Type application/json and returns the
// whole answer body whatever the HTTP status; an answer longer than
// max_answer bytes fails. Exposed for tests.
Result<std::string> PostJson(const std::string& url, const std::string& body, std::size_t max_answer = kMaxAnswer);

}  // namespace vg::rpc
