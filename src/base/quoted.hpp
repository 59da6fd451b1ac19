#pragma once
// Client input quoted in an error text (a log line or an answer) is cut, so
// that a 60 MiB value never becomes a 60 MiB line.
#include <cstddef>
#include <string_view>

namespace vg {

// Bytes of input that an error text quotes at most.
inline constexpr std::size_t kQuotedInput = 64;

// The first kQuotedInput bytes of `input`.
constexpr std::string_view Quoted(std::string_view input) { return input.substr(0, kQuotedInput); }

}  // namespace vg
