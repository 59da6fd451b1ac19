/*
 * Turns scope names into bits and back by searching one small table, with "*" handled outside it.
 */
#include "http/scopes.hpp"

#include <array>
#include <utility>

namespace vg::http {
namespace {

constexpr std::array<std::pair<std::string_view, Scopes>, 5> kNames{{
    {"read", kScopeRead},
    {"wallet", kScopeWallet},
    {"send", kScopeSend},
    {"deploy", kScopeDeploy},
    {"events", kScopeEvents},
}};

}  // namespace

std::optional<Scopes> ScopeNamed(std::string_view name) {
  if (name == "*") return kScopeAll;
  for (const auto& [n, bit] : kNames)
    if (n == name) return bit;
  return std::nullopt;
}

// Compares whole values, so a mask of two bits such as 5 also gives "*".
std::string_view ScopeName(Scopes scope) {
  for (const auto& [n, bit] : kNames)
    if (bit == scope) return n;
  return "*";
}

}  // namespace vg::http
