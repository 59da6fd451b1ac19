#pragma once
// Errors are values: an operation that can fail returns Result<T>; the message
// travels up unchanged and reaches the client inside the answer.
#include <expected>
#include <string>
#include <utility>

namespace vg {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace vg
