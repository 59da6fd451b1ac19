/*
 * Cuts a request-target into views of the caller's text, with nothing copied or decoded.
 */
#include "http/target.hpp"

namespace vg::http {

std::optional<Target> SplitTarget(std::string_view target) {
  if (target.find('#') != std::string_view::npos) return std::nullopt;
  Target t;
  std::string_view rest = target;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (!target.starts_with(scheme)) continue;
    rest = target.substr(scheme.size());
    auto end = rest.find_first_of("/?");
    if (end == std::string_view::npos || rest[end] != '/') return std::nullopt;
    t.authority = rest.substr(0, end);
    rest = rest.substr(end);
    break;
  }
  t.origin = rest;
  auto q = rest.find('?');
  t.path = rest.substr(0, q);
  if (q != std::string_view::npos) t.query = rest.substr(q + 1);
  return t;
}

}  // namespace vg::http
