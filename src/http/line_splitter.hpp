#pragma once
// Cuts a byte stream into lines as its pieces come (a streamed answer whose
// every line is one message), holding at most one line's bytes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vg::http {

class LineSplitter {
 public:
  enum class Fed { More, Stop, TooLong };

  // A line (without its line break) longer than `max_line` bytes is refused.
  explicit LineSplitter(size_t max_line) : max_(max_line) {}

  // Hands every line that `bytes` completes to `on_line`, without its "\n"
  // or "\r\n"; empty lines are skipped. Stop: `on_line` returned false;
  // TooLong: a line passed the bound (nothing after it is handed on).
  Fed Feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line);
  // The stream ended: the last line when it had no line break.
  Fed Finish(const std::function<bool(std::string_view)>& on_line);

 private:
  const size_t max_;
  std::string partial_;
};

}  // namespace vg::http
