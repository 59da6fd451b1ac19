#pragma once
// The ledger library's own error values. Operations that can fail on input
// return Result<T>; faults that ordinary input cannot cause (a failing random
// source, a failing signing primitive, a second driver registration) throw
// FatalError.
#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace vg::ledger {

struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// Raised for faults that ordinary input does not cause; it ends the current
// request, never the process.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vg::ledger
