#include "app/log.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "app/log_sink.hpp"

namespace vg::log {

// The lines an I/O thread gathered and not yet written (see LineBatch).
struct detail::Batch {
  std::string text;
  std::function<void()> schedule;
  bool scheduled = false;  // a flush is arranged and has not run yet
};

namespace {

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

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A C1 control (U+0080..U+009F) encoded in UTF-8 starts at s[i]: terminals act on those too.
bool C1At(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

// Bytes by what they do to a logfmt key or value: kQuote makes it quoted
// (space, '=', quote, backslash, controls); inside the quotes, a kPair byte
// (quote, backslash) is written after a backslash. A kRare one (a control, or
// 0xc2, which may start a C1 control) is escaped by PutOne, quoted or not.
constexpr uint8_t kQuote = 1, kPair = 2, kRare = 4;
constexpr std::array<uint8_t, 256> kLogfmtBytes = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c <= ' '; ++c) t[c] = kQuote;
  for (int c = 0; c < ' '; ++c) t[c] |= kRare;
  t['='] = kQuote;
  t['"'] = t['\\'] = kQuote | kPair;
  t[0x7f] = kQuote | kRare;
  t[0xc2] = kRare;
  return t;
}();

// At most this many bytes come out of PutOne.
constexpr size_t kMaxEscape = 8;

char* PutHex(char* p, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  *p++ = '\\';
  *p++ = 'x';
  *p++ = hex[c >> 4];
  *p++ = hex[c & 15];
  return p;
}

// Writes s[i] at p, escaped when it is (or starts) a control character, and
// moves i past a second byte it took (a C1 control); returns the end.
char* PutOne(char* p, std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (IsControl(c)) {
    if (c != '\n' && c != '\r' && c != '\t') return PutHex(p, c);
    *p++ = '\\';
    *p++ = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
    return p;
  }
  if (C1At(s, i)) {
    p = PutHex(p, c);
    return PutHex(p, static_cast<unsigned char>(s[++i]));
  }
  *p++ = static_cast<char>(c);
  return p;
}

#if defined(__SSE2__)
// The bytes of a block of sixteen whose kLogfmtBytes entry has one of
// `kinds` set, as a bit mask (SSE2 is part of every x86-64). The bytes each
// kind marks, as in the table: every control is kRare (and kQuote, with
// space); '=' is kQuote alone; quote and backslash are both kQuote and
// kPair; 0x7f is kQuote and kRare; 0xc2 is kRare alone.
template <uint8_t kinds>
unsigned BlockMask(__m128i x) {
  static_assert((kinds & ~(kQuote | kPair | kRare)) == 0);
  __m128i hit = _mm_setzero_si128();
  if constexpr ((kinds & (kQuote | kRare)) != 0) {
    const __m128i low = _mm_set1_epi8((kinds & kQuote) ? ' ' : ' ' - 1);
    hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, low), x), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)));
  }
  if constexpr ((kinds & (kQuote | kPair)) != 0)
    hit = _mm_or_si128(hit,
                       _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  if constexpr ((kinds & kQuote) != 0) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8('=')));
  if constexpr ((kinds & kRare) != 0)
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xc2))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The position of the first byte of s[i, end) whose kLogfmtBytes entry has
// one of `kinds` set, or end: sixteen bytes at a time while they last (a
// record's values are mostly long runs of plain bytes).
template <uint8_t kinds>
size_t FindMarked(std::string_view s, size_t i, size_t end) {
#if defined(__SSE2__)
  while (end - i >= 16) {
    unsigned mask = BlockMask<kinds>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < end && !(kLogfmtBytes[static_cast<unsigned char>(s[i])] & kinds)) ++i;
  return i;
}

#if defined(__SSE2__)
// Writes the block of sixteen bytes at src (x holds them) at p with a
// backslash before each quote and backslash in it, and returns the end: each
// run up to the next such byte is stored as a whole block (at most 48 bytes
// past p are written, and at most 32 kept). When `tail` is true, the sixteen
// bytes after the block can be read too, and the runs are copied from src
// itself; otherwise from a copy of the block on the stack, whose reload at an
// offset across its two halves stalls the load until both stores are done.
char* PutPairsEscaped(char* p, const char* src, __m128i x, bool tail) {
  unsigned pairs = BlockMask<kPair>(x);
  if (pairs == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    return p + 16;
  }
  alignas(16) char block[32];
  if (!tail) {
    _mm_store_si128(reinterpret_cast<__m128i*>(block), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_setzero_si128());
    src = block;
  }
  unsigned k = 0;  // the block's bytes written so far
  do {
    const auto j = static_cast<unsigned>(__builtin_ctz(pairs));
    std::memcpy(p, src + k, 16);
    p += j - k;
    *p++ = '\\';
    *p++ = src[j];
    k = j + 1;
    pairs &= pairs - 1;
  } while (pairs != 0);
  std::memcpy(p, src + k, 16);
  return p + (16 - k);
}
#endif

// The length of the run from s[i] on that is copied as it is: no control
// byte and no possible start of a C1 control.
size_t PlainRun(std::string_view s, size_t i) { return FindMarked<kRare>(s, i, s.size()) - i; }

bool NeedsQuotes(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = FindMarked<kQuote | kRare>(s, 0, s.size()); i < s.size();
       i = FindMarked<kQuote | kRare>(s, i + 1, s.size())) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((kLogfmtBytes[c] & kQuote) || C1At(s, i)) return true;
  }
  return false;
}

// The local time in `format`, formatted again only when the second changes
// (one cache per thread and format: no time-zone lock per record).
struct TimeCache {
  std::time_t last = -1;
  char text[64] = {0};
  size_t size = 0;
};

std::string_view TimeText(TimeCache& cache, const char* format) {
  std::time_t now = std::time(nullptr);
  if (now != cache.last) {
    std::tm tm{};
    localtime_r(&now, &tm);
    cache.size = std::strftime(cache.text, sizeof cache.text, format, &tm);
    cache.last = now;
  }
  return {cache.text, cache.size};
}

std::string DroppedReport(uint64_t dropped);

// Standard output and error, each through its own sink, made on first use and
// kept to the end of the process (threads may log while it exits).
Sink& SinkFor(int fd) {
  if (fd == STDERR_FILENO) {
    static Sink* err = new Sink(STDERR_FILENO, DroppedReport);
    return *err;
  }
  static Sink* out = new Sink(STDOUT_FILENO, DroppedReport);
  return *out;
}

// The whole text at once, or queued behind what waits (see Sink): an I/O
// thread never waits for the reader of its lines.
void WriteNow(int fd, std::string_view text) { SinkFor(fd).Write(text); }

using detail::Batch;
thread_local Batch* t_batch = nullptr;

// Gathered lines are written once they pass this size.
constexpr size_t kBatchWrite = 64 << 10;

// Records and plain lines for standard output join the thread's batch, if it
// has one; anything else is written at once, after what the thread gathered.
void WriteLine(int fd, std::string_view line, bool at_once = false) {
  Batch* b = t_batch;
  if (!b) {
    WriteNow(fd, line);
    return;
  }
  if (fd != STDOUT_FILENO || at_once) {
    FlushLines();
    WriteNow(fd, line);
    return;
  }
  b->text.append(line);
  if (b->text.size() >= kBatchWrite) {
    FlushLines();
  } else if (!b->scheduled) {
    b->scheduled = true;
    b->schedule();
  }
}

// The record being built on this thread; its capacity is kept between
// records (trimmed after an unusually long one). Once the thread's buffer is
// gone (a record written while the thread or the process ends), `fallback`
// is used instead.
thread_local bool line_buffer_gone = false;  // trivially destructible: readable to the end

struct ThreadLine {
  std::string text;
  ~ThreadLine() { line_buffer_gone = true; }
};

std::string& LineBuffer(std::string& fallback) {
  if (line_buffer_gone) return fallback;
  thread_local ThreadLine line;
  constexpr size_t kKeep = 64 << 10;
  if (line.text.capacity() > 4 * kKeep) {
    std::string().swap(line.text);
  }
  line.text.clear();
  return line.text;
}

}  // namespace

void SetLevel(Level level) { detail::g_level.store(static_cast<int>(level), std::memory_order_relaxed); }

Level CurrentLevel() { return static_cast<Level>(detail::g_level.load(std::memory_order_relaxed)); }

std::optional<Level> ParseLevel(std::string_view text) {
  auto is = [&](std::string_view name) {
    if (text.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if ((text[i] | 0x20) != name[i]) return false;
    return true;
  };
  if (is("debug")) return Level::Debug;
  if (is("info")) return Level::Info;
  if (is("warn")) return Level::Warn;
  if (is("error")) return Level::Error;
  return std::nullopt;
}

void AppendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    size_t plain = PlainRun(s, i);
    out.append(s.data() + i, plain);
    i += plain;
    if (i == s.size()) break;
    char escaped[kMaxEscape];
    out.append(escaped, PutOne(escaped, s, i));
  }
}

void AppendLogfmt(std::string& out, std::string_view s) {
  if (!NeedsQuotes(s)) {
    out += s;
    return;
  }
  // Written in place, the runs between bytes to escape copied whole (a
  // record's values are mostly JSON, full of quotes), a piece at a time so
  // that a long text takes little room beyond what it needs.
  constexpr size_t kPiece = 16 << 10;
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const size_t end = std::min(s.size(), i + kPiece);
    const size_t old = out.size();
    // One byte in takes at most four out (a control as \xNN); a C1 control
    // at the end of the piece takes its second byte along.
    out.resize_and_overwrite(old + 4 * (end - i + 1), [&](char* buf, size_t) {
      char* p = buf + old;
      while (i < end) {
#if defined(__SSE2__)
        // A block of sixteen without a control byte is written whole, its
        // quotes and backslashes escaped on the way.
        if (end - i >= 16) {
          const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
          if (BlockMask<kRare>(x) == 0) {
            p = PutPairsEscaped(p, s.data() + i, x, s.size() - i >= 32);
            i += 16;
            continue;
          }
        }
#endif
        const size_t j = FindMarked<kPair | kRare>(s, i, end);
        std::memcpy(p, s.data() + i, j - i);
        p += j - i;
        i = j;
        if (i == end) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (kLogfmtBytes[c] & kPair) {
          *p++ = '\\';
          *p++ = static_cast<char>(c);
        } else {
          p = PutOne(p, s, i);
        }
        ++i;
      }
      return static_cast<size_t>(p - buf);
    });
  }
  out += '"';
}

Logger::Logger(std::string module) : module_(std::move(module)) {
  if (module_.empty()) return;
  module_pair_ = " module=";
  AppendLogfmt(module_pair_, module_);
}

void Logger::Write(Level level, std::string_view msg, std::initializer_list<Pair> ctx) const {
  if (Enabled(level)) Record(level, msg, ctx);
}

void Logger::Record(Level level, std::string_view msg, std::initializer_list<Pair> ctx) const {
  std::string fallback;
  std::string& line = LineBuffer(fallback);
  Build(line, level, msg, ctx);
  // A critical record may be the last thing the process says: it is out before this returns.
  WriteLine(STDOUT_FILENO, line, level == Level::Crit);
}

void Logger::Build(std::string& line, Level level, std::string_view msg, std::initializer_list<Pair> ctx) const {
  auto pair = [&](std::string_view k, std::string_view v, bool colour) {
    line += ' ';
    if (colour) line += Colour(level);
    AppendLogfmt(line, k);
    if (colour) line += "\x1b[0m";
    line += '=';
    AppendLogfmt(line, v);
  };
  if (Terminal()) {
    // LVL[MM-DD|HH:MM:SS] message, padded so that the pairs line up.
    line += Colour(level);
    for (char c : Name(level)) line += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    line += "\x1b[0m[";
    thread_local TimeCache short_time;
    line += TimeText(short_time, "%m-%d|%H:%M:%S");
    line += "] ";
    size_t start = line.size();
    AppendEscaped(line, msg);
    if (!module_.empty() || ctx.size() > 0)
      while (line.size() - start < 40) line += ' ';
    if (!module_.empty()) pair("module", module_, true);
    for (const auto& [k, v] : ctx) pair(k, v, true);
  } else {
    line += "t=";
    thread_local TimeCache full_time;
    line += TimeText(full_time, "%Y-%m-%dT%H:%M:%S%z");
    line += " lvl=";
    line += Name(level);
    line += " msg=";
    AppendLogfmt(line, msg);
    line += module_pair_;
    for (const auto& [k, v] : ctx) pair(k, v, false);
  }
  line += '\n';
}

const Logger& Root() {
  static const Logger root;
  return root;
}

namespace {

std::string DroppedReport(uint64_t dropped) {
  static const Logger root;
  std::string line;
  root.Build(line, Level::Warn, "log lines dropped", {{"dropped", std::to_string(dropped)}});
  return line;
}

// Escaped text, its closing line feeds kept as they are (blank lines forge nothing), and '\n'.
void PrintTo(int fd, std::string_view text) {
  std::string fallback;
  std::string& line = LineBuffer(fallback);
  size_t body = text.find_last_not_of('\n');
  body = body == std::string_view::npos ? 0 : body + 1;
  AppendEscaped(line, text.substr(0, body));
  line.append(text.size() - body, '\n');
  line += '\n';
  WriteLine(fd, line);
}

}  // namespace

LineBatch::LineBatch(std::function<void()> schedule_flush) {
  if (t_batch) return;  // the thread gathers already: its first batch stays
  batch_ = new Batch{{}, std::move(schedule_flush)};
  t_batch = batch_;
}

LineBatch::~LineBatch() {
  if (!batch_) return;
  FlushLines();
  t_batch = nullptr;
  delete batch_;
}

void FlushLines() {
  Batch* b = t_batch;
  if (!b) return;
  b->scheduled = false;
  if (b->text.empty()) return;
  WriteNow(STDOUT_FILENO, b->text);
  b->text.clear();
  if (b->text.capacity() > 4 * kBatchWrite) std::string().swap(b->text);
}

bool LinesWaiting() {
  const Batch* b = t_batch;
  return b && b->scheduled && !b->text.empty();
}

void Print(std::string_view text) { PrintTo(STDOUT_FILENO, text); }

uint64_t DroppedLines() { return SinkFor(STDOUT_FILENO).dropped() + SinkFor(STDERR_FILENO).dropped(); }

bool FlushQueued(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  FlushLines();
  bool out = SinkFor(STDOUT_FILENO).Flush(wait);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  return SinkFor(STDERR_FILENO).Flush(std::max(left, std::chrono::milliseconds(0))) && out;
}

void PrintErr(std::string_view text) { PrintTo(STDERR_FILENO, text); }

}  // namespace vg::log
