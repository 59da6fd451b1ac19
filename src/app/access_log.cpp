#include "app/access_log.hpp"

#include <cstdio>
#include <string>

#include "app/log.hpp"
#include "app/settings.hpp"

namespace vg::log {

bool AccessEnabled() { return app::settings().access_logs; }

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

void Access(std::string_view method, std::string_view target, int status, uint64_t bytes,
            std::chrono::nanoseconds duration, std::string_view key) {
  if (!AccessEnabled()) return;
  // Milliseconds with microsecond precision: readable, and exact enough to sort by.
  char took[32];
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  if (us < 0) us = 0;
  std::snprintf(took, sizeof took, "%lld.%03lldms", static_cast<long long>(us / 1000),
                static_cast<long long>(us % 1000));
  static const Logger root;
  // The fields go through the logfmt writer, which escapes control characters
  // and quotes whatever would break the key=value form.
  const std::string code = std::to_string(status), sent = std::to_string(bytes);
  if (key.empty()) {
    root.Record(Level::Info, "access",
                {{"method", method}, {"path", PathOf(target)}, {"status", code}, {"bytes", sent}, {"duration", took}});
  } else {
    root.Record(Level::Info, "access",
                {{"method", method},
                 {"path", PathOf(target)},
                 {"status", code},
                 {"bytes", sent},
                 {"duration", took},
                 {"key", key}});
  }
}

}  // namespace vg::log
