#pragma once
// What a key may call: each route names one scope, and a key holds a set of
// them. A bit each, so that a set is a mask and a check is one AND.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vg::http {

using Scopes = uint32_t;

inline constexpr Scopes kScopeRead = 1u << 0;    // queries of the chain
inline constexpr Scopes kScopeWallet = 1u << 1;  // account, wallet and transfer routes
inline constexpr Scopes kScopeSend = 1u << 2;    // sendTX, contract invoke
inline constexpr Scopes kScopeDeploy = 1u << 3;  // server and task routes
inline constexpr Scopes kScopeEvents = 1u << 4;  // streams
// "*": every scope, those named later included.
inline constexpr Scopes kScopeAll = ~Scopes{0};
// A route that names no scope is open to "*" keys only.
inline constexpr Scopes kScopeUnset = 0;

// The bit of one scope's name ("read", ...), or nullopt for an unknown one.
std::optional<Scopes> ScopeNamed(std::string_view name);
// The name of one scope's bit; "*" for kScopeAll and kScopeUnset.
std::string_view ScopeName(Scopes scope);
// Whether a key holding `held` may call a route of scope `route`.
inline bool ScopeAllows(Scopes held, Scopes route) {
  return held == kScopeAll || (route != kScopeUnset && (held & route) == route);
}

}  // namespace vg::http
