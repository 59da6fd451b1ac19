#pragma once
// The envelope of the deployment endpoints.
#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.hpp"
#include "json/json.hpp"

namespace vg::deploy {

inline constexpr std::string_view kCodeOk = "10000";
inline constexpr std::string_view kCodeBadRequest = "10001";

struct Response {
  std::string Status_code;
  json::Value Message;  // a text, or null
  json::Raw Result;     // JSON text of the payload

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("status_code", &Response::Status_code), json::Field("message", &Response::Message),
                      json::Field("result", &Response::Result)};
  }
  static constexpr auto JsonDocs() {
    return std::array{json::KeyDoc{"status_code", {.choices = "10000,10001"}},
                      json::KeyDoc{"message", {.type = "string", .nullable = true}},
                      json::KeyDoc{"result", {.description = "The task record, or the empty string"}}};
  }
};

// The envelope of already written result JSON, indented by four spaces per
// level. A message that is not a text is written as null. Logs
// "MarshalIndent have err:..." and fails when the envelope cannot be written.
[[nodiscard]] Result<std::string> MarshaResponseRaw(std::string_view code, const json::Value& message,
                                                    json::Raw result);

// Logs "MarshalIndent have err:" with the message and gives the error back.
[[nodiscard]] Error LogMarshalError(Error e);

// The same for any result value with a JSON form (a text, a record).
template <class T>
[[nodiscard]] Result<std::string> MarshaResponse(std::string_view code, const json::Value& message, const T& result) {
  auto text = json::Marshal(result);
  if (!text) return std::unexpected(LogMarshalError(text.error()));
  return MarshaResponseRaw(code, message, json::Raw{*std::move(text)});
}

}  // namespace vg::deploy
