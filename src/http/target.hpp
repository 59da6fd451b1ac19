#pragma once
// The request-target, split once: the access check, the router, the access
// log and the metrics all read the same path, so none of them can be led to
// see another one than the others.
#include <optional>
#include <string_view>

namespace vg::http {

struct Target {
  std::string_view authority;  // the host of an absolute-form target ("h:8080"); empty for origin-form
  std::string_view path;       // as sent, escapes kept; begins with '/' unless the target is neither form
  std::string_view query;      // after '?', without it; empty when none
  std::string_view origin;     // path and query as an origin-form target ("/v1/x?y=1")
};

// Splits `target` (views into it), or nullopt when it may not be served:
// - it holds '#' (a fragment is never sent; a target that has one is made to mislead);
// - it is absolute-form ("http://" or "https://") and its path does not begin with '/'.
// Any other target (origin-form, "*", a bare word) keeps its text as its path.
std::optional<Target> SplitTarget(std::string_view target);

}  // namespace vg::http
