#pragma once
// The server list of a deployment request.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "json/json.hpp"

namespace vg::deploy {

struct Server {
  std::string UserName;
  std::string PassWord;
  std::string HostIp;
  int64_t Port = 0;
  std::string RemoteDir;
  std::string SeedURL;
  std::string PeerURL;

  static constexpr auto JsonFields() {
    return std::tuple{json::Field("userName", &Server::UserName),   json::Field("passWord", &Server::PassWord),
                      json::Field("hostIp", &Server::HostIp),       json::Field("port", &Server::Port),
                      json::Field("remoteDir", &Server::RemoteDir), json::Field("seedURL", &Server::SeedURL),
                      json::Field("peerURL", &Server::PeerURL)};
  }
  static constexpr auto JsonDocs() { return std::array{json::KeyDoc{"passWord", {.format = "password"}}}; }
};

struct ServerList {
  std::vector<Server> serverList;

  static constexpr auto JsonFields() { return std::tuple{json::Field("serverList", &ServerList::serverList)}; }
};

// The longest texts of a server entry: a user name (POSIX names have at most
// 32 bytes), a password, a host (a DNS name has at most 253 bytes, with
// brackets round an IPv6 address to spare), a remote folder (PATH_MAX) and a
// seed or peer URL.
inline constexpr size_t kMaxUserName = 256;
inline constexpr size_t kMaxPassWord = 1024;
inline constexpr size_t kMaxHostIp = 255;
inline constexpr size_t kMaxRemoteDir = 4096;
inline constexpr size_t kMaxNodeUrl = 4096;

// Values one server entry may bring into the body's budget (an entry has
// eight with its members; the rest leaves room for unknown members).
inline constexpr size_t kValuesPerServer = 32;

// Fails, building nothing, when the body holds more values than a list of
// `max_servers` (MaxDeployServers) entries may (kValuesPerServer each) or
// nests deeper than json::kMaxBodyDepth.
[[nodiscard]] Result<void> CheckServerListBudget(std::string_view body, int64_t max_servers);

// Reads a request body: members matched without letter case, unknown ones
// ignored, a missing list or a JSON null giving an empty list. Fails on
// anything that is not such an object, with the reader's message; on a body
// over CheckServerListBudget, with its message; and on a list of more than
// `max_servers` entries, with "serverList holds more than N servers"; and on
// a text of an entry longer than its bound above, with "serverList entry N:
// NAME longer than M bytes".
[[nodiscard]] Result<ServerList> DecodeServerList(std::string_view body, int64_t max_servers);
// The same for a body that passed CheckServerListBudget already.
[[nodiscard]] Result<ServerList> DecodeCheckedServerList(std::string_view body, int64_t max_servers);

// The body written again with the value of every member named "passWord" (any
// letter case, at any depth) replaced by a mask. nullopt when the body is not
// JSON or is over CheckServerListBudget: such a body is not shown at all.
// With `shown`, only the first `shown` bytes of the text are exact (it is
// longer than `shown` exactly when the whole text would be), and what lies
// beyond them is not built: a log that shows a part costs no whole copy.
std::optional<std::string> MaskPasswords(std::string_view body, int64_t max_servers,
                                         size_t shown = static_cast<size_t>(-1));
// The same for a body that passed CheckServerListBudget already.
std::optional<std::string> MaskCheckedPasswords(std::string_view body, size_t shown = static_cast<size_t>(-1));

}  // namespace vg::deploy
