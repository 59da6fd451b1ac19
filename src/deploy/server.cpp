/*
 * Turns a deployment request body into a server list, or into a copy of the body with password
 * values replaced. Both paths run CheckServerListBudget on the raw text first, so an oversized
 * body is refused before values are built for it. The limit is read from the settings at each
 * call.
 */
#include "deploy/server.hpp"

#include "app/settings.hpp"
#include "json/limits.hpp"

namespace vg::deploy {
namespace {

constexpr std::string_view kMask = "******";

void Mask(json::Value& v, int depth) {
  if (depth > 512) return;  // the reader bounds nesting already; stay safe anyway
  if (v.is_array()) {
    for (auto& e : v.as_array()) Mask(e, depth + 1);
  } else if (v.is_object()) {
    for (auto& [key, member] : v.as_object()) {
      // The whole value is replaced whatever its type, so an object or array under this key is not
      // descended into.
      if (json::detail::EqualFold(key, "password")) {
        member = json::Value(std::string(kMask));
      } else {
        Mask(member, depth + 1);
      }
    }
  }
}

}  // namespace

Result<void> CheckServerListBudget(std::string_view body) {
  const size_t servers = static_cast<size_t>(app::settings().max_deploy_servers);
  // The extra share covers values outside the entries: a limit of 10 servers gives (10 + 1) * 32 =
  // 352 values.
  return json::CheckBudget(body, (servers + 1) * kValuesPerServer, json::kMaxBodyDepth);
}

Result<ServerList> DecodeServerList(std::string_view body) {
  if (auto r = CheckServerListBudget(body); !r) return std::unexpected(r.error());
  ServerList list;
  if (auto r = json::Unmarshal(body, list); !r) return std::unexpected(r.error());
  const int64_t most = app::settings().max_deploy_servers;
  // The budget does not bound the count by itself: with a limit of 10, twenty entries of eight
  // values still fit into 352.
  if (static_cast<int64_t>(list.serverList.size()) > most) {
    return Fail("serverList holds more than " + std::to_string(most) + " servers");
  }
  return list;
}

std::optional<std::string> MaskPasswords(std::string_view body) {
  if (!CheckServerListBudget(body)) return std::nullopt;
  auto v = json::Parse(body);
  if (!v) return std::nullopt;
  Mask(*v, 0);
  auto text = json::Marshal(*v);
  if (!text) return std::nullopt;
  return *std::move(text);
}

}  // namespace vg::deploy
