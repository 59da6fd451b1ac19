#pragma once
// Cheap bounds on a JSON text before anything is built from it: how many
// values it holds and how deep they nest, found in one pass that allocates
// nothing but a bit per open level. A few kilobytes of gzip can carry
// millions of "{}" that would each become a record; this says no first.
#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace vg::json {

// Bounds of a request body read into a record (the contract's messages).
inline constexpr size_t kMaxBodyValues = 10000;
inline constexpr int kMaxBodyDepth = 64;

// Fails when `text` holds more than `max_values` values (objects, arrays,
// strings, numbers, literals; member names are not values) or opens more
// than `max_depth` objects and arrays inside one another. Syntax is not
// checked: a malformed text within the bounds passes, and the reader that
// follows reports it with its own message.
[[nodiscard]] Result<void> CheckBudget(std::string_view text, size_t max_values = kMaxBodyValues,
                                       int max_depth = kMaxBodyDepth);

}  // namespace vg::json
