#include "app/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace vg::log {
namespace {

// One lock for stdout and stderr so that records and plain lines never interleave.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}

bool Terminal() {
  static const bool tty = isatty(STDOUT_FILENO) == 1;
  return tty;
}

std::string_view Name(Level l) {
  switch (l) {
    case Level::Crit: return "crit";
    case Level::Error: return "eror";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "dbug";
  }
  return "dbug";
}

std::string_view Colour(Level l) {
  switch (l) {
    case Level::Crit: return "\x1b[35m";
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[36m";
  }
  return "";
}

bool NeedsQuotes(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s)
    if (c <= ' ' || c == '=' || c == '"' || c == '\\' || c == 0x7f) return true;
  return false;
}

// Appends s, quoted and escaped when it would otherwise break the key=value
// form or the one-line-per-record rule.
void AppendText(std::string& out, std::string_view s) {
  if (!NeedsQuotes(s)) {
    out += s;
    return;
  }
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string TimeText(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

void WriteLine(std::FILE* f, const std::string& line) {
  std::lock_guard g(Lock());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

}  // namespace

void Logger::Write(Level level, std::string_view msg, std::initializer_list<Pair> ctx) const {
  std::string line;
  line.reserve(128);
  auto pair = [&](std::string_view k, std::string_view v, bool colour) {
    line += ' ';
    if (colour) line += Colour(level);
    AppendText(line, k);
    if (colour) line += "\x1b[0m";
    line += '=';
    AppendText(line, v);
  };
  if (Terminal()) {
    // LVL[MM-DD|HH:MM:SS] message, padded so that the pairs line up.
    line += Colour(level);
    for (char c : Name(level)) line += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    line += "\x1b[0m[";
    line += TimeText("%m-%d|%H:%M:%S");
    line += "] ";
    size_t start = line.size();
    for (char c : msg) line += (c == '\n' || c == '\r') ? ' ' : c;
    if (!module_.empty() || ctx.size() > 0)
      while (line.size() - start < 40) line += ' ';
    if (!module_.empty()) pair("module", module_, true);
    for (const auto& [k, v] : ctx) pair(k, v, true);
  } else {
    line += "t=";
    line += TimeText("%Y-%m-%dT%H:%M:%S%z");
    line += " lvl=";
    line += Name(level);
    line += " msg=";
    AppendText(line, msg);
    if (!module_.empty()) pair("module", module_, false);
    for (const auto& [k, v] : ctx) pair(k, v, false);
  }
  line += '\n';
  WriteLine(stdout, line);
}

const Logger& Root() {
  static const Logger root;
  return root;
}

void Print(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteLine(stdout, line);
}

void PrintErr(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteLine(stderr, line);
}

}  // namespace vg::log
