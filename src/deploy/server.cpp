#include "deploy/server.hpp"

#include <algorithm>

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

// Drops what lies past the first `room` bytes of v's compact text. The
// bytes counted are a lower bound of those written before each part (an
// opening bracket, a key with its quotes and colon, a comma, a value's
// shortest text), so a part is dropped only when at least `room` bytes come
// before it.
void KeepShown(json::Value& v, size_t& room) {
  auto spend = [&room](size_t n) { room = n >= room ? 0 : room - n; };
  if (v.is_string()) return spend(v.as_string().size() + 2);
  if (v.is_array()) {
    auto& a = v.as_array();
    spend(1);
    for (size_t i = 0; i < a.size(); ++i) {
      if (room == 0) {
        a.erase(a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
        break;
      }
      if (i > 0) spend(1);
      KeepShown(a[i], room);
    }
    return;
  }
  if (v.is_object()) {
    auto& o = v.as_object();
    spend(1);
    bool first = true;
    for (auto it = o.begin(); it != o.end(); ++it, first = false) {
      if (room == 0) {
        o.erase(it, o.end());
        break;
      }
      spend(it->first.size() + 3 + (first ? 0 : 1));
      KeepShown(it->second, room);
    }
    return;
  }
  spend(1);
}

struct TextBound {
  std::string_view name;
  std::string Server::*member;
  size_t most;
};
constexpr TextBound kTextBounds[] = {
    {"userName", &Server::UserName, kMaxUserName}, {"passWord", &Server::PassWord, kMaxPassWord},
    {"hostIp", &Server::HostIp, kMaxHostIp},       {"remoteDir", &Server::RemoteDir, kMaxRemoteDir},
    {"seedURL", &Server::SeedURL, kMaxNodeUrl},    {"peerURL", &Server::PeerURL, kMaxNodeUrl},
};

}  // namespace

Result<void> CheckServerListBudget(std::string_view body, int64_t max_servers) {
  const size_t servers = static_cast<size_t>(std::max<int64_t>(max_servers, 0));
  return json::CheckBudget(body, (servers + 1) * kValuesPerServer, json::kMaxBodyDepth);
}

Result<ServerList> DecodeServerList(std::string_view body, int64_t most) {
  if (auto r = CheckServerListBudget(body, most); !r) return std::unexpected(r.error());
  return DecodeCheckedServerList(body, most);
}

Result<ServerList> DecodeCheckedServerList(std::string_view body, int64_t most) {
  ServerList list;
  if (auto r = json::Unmarshal(body, list); !r) return std::unexpected(r.error());
  if (static_cast<int64_t>(list.serverList.size()) > most) {
    return Fail("serverList holds more than " + std::to_string(most) + " servers");
  }
  for (size_t i = 0; i < list.serverList.size(); ++i) {
    for (const auto& b : kTextBounds) {
      if ((list.serverList[i].*b.member).size() > b.most)
        return Fail("serverList entry " + std::to_string(i) + ": " + std::string(b.name) + " longer than " +
                    std::to_string(b.most) + " bytes");
    }
  }
  return list;
}

std::optional<std::string> MaskPasswords(std::string_view body, int64_t max_servers, size_t shown) {
  if (!CheckServerListBudget(body, max_servers)) return std::nullopt;
  return MaskCheckedPasswords(body, shown);
}

std::optional<std::string> MaskCheckedPasswords(std::string_view body, size_t shown) {
  json::ParseLimits limits;
  // The count of values is bounded above and their texts by the body's size;
  // a body that passes is shown, as large as it is.
  limits.value_budget = static_cast<size_t>(-1);
  // A string cut to shown + 4 bytes (then to a character's start) still
  // writes more than `shown` bytes, so the text shown does not change.
  if (shown < body.size()) limits.string_cut = shown + 4;
  auto v = json::Parse(body, limits);
  if (!v) return std::nullopt;
  Mask(*v, 0);
  if (shown < body.size()) {
    size_t room = shown + 1;
    KeepShown(*v, room);
  }
  auto text = json::Marshal(*v);
  if (!text) return std::nullopt;
  return *std::move(text);
}

}  // namespace vg::deploy
