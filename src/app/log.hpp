#pragma once
// Structured key/value loggers writing logfmt lines to standard output, one
// whole line per record (lines never interleave); a coloured layout when
// standard output is a terminal. Records less severe than the level set at
// start-up (LogLevel) are not written; Crit always is.
//
// Nothing handed to a logger or a print function can forge a line: control
// characters are written escaped (\n, \r, \t, \x1b, ...).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vg::log {

// In order of severity; a level lets through itself and everything before it.
enum class Level { Crit, Error, Warn, Info, Debug };

namespace detail {
struct Batch;
inline std::atomic<int> g_level{static_cast<int>(Level::Debug)};
}  // namespace detail

// Whether a record of `level` is written: one relaxed load, so a caller can
// skip building an expensive message. Crit is always enabled.
inline bool Enabled(Level level) { return static_cast<int>(level) <= detail::g_level.load(std::memory_order_relaxed); }
// Start-up (ApplyConfig, from LogLevel) and tests: the least severe level
// written. Crit comes first, so every level writes it.
void SetLevel(Level level);
Level CurrentLevel();
// debug, info, warn or error (any letter case); nothing for anything else.
std::optional<Level> ParseLevel(std::string_view text);

using Pair = std::pair<std::string_view, std::string_view>;

class Logger {
 public:
  // module empty: the root logger, whose records carry no module pair.
  explicit Logger(std::string module = {});
  // Written when Enabled(level).
  void Write(Level level, std::string_view msg, std::initializer_list<Pair> ctx = {}) const;
  // Written whatever the level: for lines that have a switch of their own (the access log).
  void Record(Level level, std::string_view msg, std::initializer_list<Pair> ctx = {}) const;
  void Debug(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Debug, msg, ctx); }
  void Info(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Info, msg, ctx); }
  void Warn(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Warn, msg, ctx); }
  void Error(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Error, msg, ctx); }
  void Crit(std::string_view msg, std::initializer_list<Pair> ctx = {}) const { Write(Level::Crit, msg, ctx); }
  // Appends the line of a record ('\n' ended) to `line`, without writing it.
  void Build(std::string& line, Level level, std::string_view msg, std::initializer_list<Pair> ctx) const;

 private:
  std::string module_;
  std::string module_pair_;  // " module=<module>" as a record outside a terminal writes it
};

// The process-wide root logger (no module pair).
const Logger& Root();
// A plain progress line on standard output ('\n' appended), never interleaved
// with log records; written at every level. Control characters are escaped,
// except line feeds ending the text: they only add blank lines.
void Print(std::string_view line);
// A plain line on standard error ('\n' appended), escaped as Print.
void PrintErr(std::string_view line);

// An I/O thread gathers its records and plain lines for standard output
// while a LineBatch lives on it, and writes them together: under load one
// write(2) carries the lines of many requests. Gathered lines are written
//   - by FlushLines (the server calls it before an answer leaves, so that
//     what a request logged is out before its answer),
//   - once they pass 64 KiB,
//   - by the flush that `schedule_flush` arranges when a line joins an empty
//     batch (the server posts FlushLines to the thread's own I/O loop, so it
//     runs before the loop waits again),
//   - before a critical record or a line for standard error, which are
//     written at once,
//   - and when the LineBatch ends.
// Lines keep their order. Other threads write each line at once, as before.
class LineBatch {
 public:
  explicit LineBatch(std::function<void()> schedule_flush);
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;
  ~LineBatch();

 private:
  detail::Batch* batch_ = nullptr;
};

// Writes what this thread gathered (nothing without a LineBatch).
void FlushLines();

// True when this thread gathered lines that the flush its batch arranged has
// yet to write.
bool LinesWaiting();

// Standard output or error may stall (a pipe nobody reads, journald's socket
// backed up): a line is then queued, within a bound, and written as the
// reader takes it; past the bound lines are dropped, counted, and reported
// by one line "log lines dropped" where they are missing (app/log_sink.hpp).
// Lines dropped so far, on standard output and error.
uint64_t DroppedLines();
// At a stop: this thread's gathered lines, then waits until what is queued
// is written, `wait` at most. True when everything was.
bool FlushQueued(std::chrono::milliseconds wait);

// Appends `s` with every control character escaped (C0 bytes, DEL, and the C1
// controls U+0080..U+009F in UTF-8) and nothing else changed.
void AppendEscaped(std::string& out, std::string_view s);
// Appends `s` as a logfmt key or value: bare when it holds no blank, '=', '"',
// '\\' or control character, else quoted with '"' and '\\' escaped too.
void AppendLogfmt(std::string& out, std::string_view s);

}  // namespace vg::log
