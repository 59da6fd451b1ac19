#pragma once
// Structured key/value loggers writing logfmt lines to standard output, one
// whole line per record (lines never interleave); a coloured layout when
// standard output is a terminal. Every level is written.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vg::log {

enum class Level { Crit, Error, Warn, Info, Debug };

using Pair = std::pair<std::string_view, std::string_view>;

class Logger {
 public:
  // module empty: the root logger, whose records carry no module pair.
  explicit Logger(std::string module = {}) : module_(std::move(module)) {}
  void Write(Level level, std::string_view msg, std::initializer_list<Pair> ctx = {}) const;
  void Debug(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Debug, msg, ctx); }
  void Info(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Info, msg, ctx); }
  void Warn(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Warn, msg, ctx); }
  void Error(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Error, msg, ctx); }
  void Crit(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Crit, msg, ctx); }

 private:
  std::string module_;
};

// The process-wide root logger (no module pair).
const Logger& Root();
// A plain progress line on standard output ('\n' appended), never interleaved with log records.
void Print(std::string_view line);
// A plain line on standard error ('\n' appended).
void PrintErr(std::string_view line);

}  // namespace vg::log
