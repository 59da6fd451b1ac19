#include "deploy/response.hpp"

#include "deploy/deploy_log.hpp"

namespace vg::deploy {

Result<std::string> MarshaResponseRaw(std::string_view code, const json::Value& message, json::Raw result) {
  Response r{std::string(code), message.is_string() ? message : json::Value(), std::move(result)};
  auto out = json::MarshalIndent(r, "    ");
  if (!out) return std::unexpected(LogMarshalError(out.error()));
  return out;
}

Error LogMarshalError(Error e) {
  CommonLog().Error(json::MarshalIndentErrorLine(e));
  return e;
}

}  // namespace vg::deploy
