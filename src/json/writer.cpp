#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <sys/mman.h>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace vg::json::detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// 1: ASCII byte written escaped; 2: start of a multi-byte sequence to check.
constexpr std::array<std::uint8_t, 256> kQuoteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Inside a string token that is already escaped only these need care.
constexpr std::array<std::uint8_t, 256> kRawClass = [] {
  std::array<std::uint8_t, 256> t{};
  t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Length of the valid UTF-8 sequence at p, or 0 if its first byte is invalid
// (overlong forms, surrogates and code points past U+10FFFF included).
int ValidUtf8Len(const unsigned char* p, std::size_t avail) {
  unsigned c = p[0];
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (avail >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (c < 0xF0) {
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    return (avail >= 3 && p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    return (avail >= 4 && p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) ? 4 : 0;
  }
  return 0;
}

// Skips plain ASCII bytes from p[i] on (none of < 0x20, >= 0x80, '"', '\\',
// '<', '>', '&'), sixteen then eight at a time, and returns where it stopped:
// at a byte of that set, or a few bytes before the end (at most seven), or at
// the end. Both tables only mark bytes of this set.
std::size_t SkipPlain(const unsigned char* p, std::size_t i, std::size_t n) {
  while (n - i >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // As signed bytes, both < 0x20 and >= 0x80 are less than 0x20.
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                     _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('<')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>')))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20))));
    if (int mask = _mm_movemask_epi8(hit); mask != 0)
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
  while (n - i >= 8) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    auto zero = [](std::uint64_t v) { return (v - kOnes) & ~v; };
    std::uint64_t hit = ((x - kOnes * 0x20) | x | zero(x ^ (kOnes * '"')) | zero(x ^ (kOnes * '\\')) |
                         zero(x ^ (kOnes * '<')) | zero(x ^ (kOnes * '>')) | zero(x ^ (kOnes * '&'))) &
                        0x8080808080808080ULL;
    if (hit != 0) return i;
    i += 8;
  }
  return i;
}

// True when s is written between quotes as it is (no byte of it is escaped
// or checked as UTF-8).
bool WrittenAsIs(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = SkipPlain(p, 0, s.size()); i < s.size(); ++i)
    if (kQuoteClass[p[i]] != 0) return false;
  return true;
}

// Appends lead, a quote, text and close (the closing quote, and a key's
// colon) in one append; text needs no escape (WrittenAsIs, or a plain key).
// `close` is a literal, so that its copy is a store or two.
template <std::size_t N>
void AppendLedQuoted(std::string& out, std::string_view lead, std::string_view text, const char (&close)[N]) {
  constexpr std::size_t kClose = N - 1;
  const std::size_t old = out.size();
  const std::size_t size = old + lead.size() + 1 + text.size() + kClose;
  // string_view::copy, not memcpy: an empty view may have no data at all.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    p += old;
    p += lead.copy(p, lead.size());
    *p++ = '"';
    p += text.copy(p, text.size());
    std::memcpy(p, close, kClose);
    return size;  // not the second argument: libstdc++ 12 passes the new capacity there when it grows
  });
}

// Passes the bytes of s to emit(data, size), escaping those whose class in
// table is non-zero; emit either appends or only counts.
template <class Emit>
void Escape(std::string_view s, const std::array<std::uint8_t, 256>& table, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0, run = 0;
  while (i < n) {
    i = SkipPlain(p, i, n);
    if (i >= n) break;
    unsigned char c = p[i];
    std::uint8_t cls = table[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      int len = ValidUtf8Len(p + i, n - i);
      if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        // JavaScript reads U+2028 and U+2029 as line ends.
        emit(s.data() + run, i - run);
        emit(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      } else if (len == 0) {
        emit(s.data() + run, i - run);
        emit("\\ufffd", 6);
        len = 1;
      } else {
        i += static_cast<std::size_t>(len);
        continue;
      }
      i += static_cast<std::size_t>(len);
      run = i;
      continue;
    }
    emit(s.data() + run, i - run);
    switch (c) {
      case '"': emit("\\\"", 2); break;
      case '\\': emit("\\\\", 2); break;
      case '\n': emit("\\n", 2); break;
      case '\r': emit("\\r", 2); break;
      case '\t': emit("\\t", 2); break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        emit(u, 6);
      }
    }
    ++i;
    run = i;
  }
  emit(s.data() + run, n - run);
}

void AppendEscaped(std::string& out, std::string_view s, const std::array<std::uint8_t, 256>& table) {
  Escape(s, table, [&out](const char* d, std::size_t k) { out.append(d, k); });
}

std::size_t EscapedSize(std::string_view s, const std::array<std::uint8_t, 256>& table) {
  std::size_t size = 0;
  Escape(s, table, [&size](const char*, std::size_t k) { size += k; });
  return size;
}

// Position of the first '"' or '\\' in [p, end), or end.
const char* FindQuoteOrBackslash(const char* p, const char* end) {
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    if (int mask = _mm_movemask_epi8(hit); mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Size of raw JSON text once CopyRaw has laid it out, starting at nesting
// depth. Exact for valid text; for invalid text only some size (the write
// then fails and says why), never reading past the text.
std::size_t RawLayoutSize(std::string_view text, bool indented, std::size_t indent, int depth) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::size_t size = 0;
  auto line = [&] {
    if (indented) size += 1 + static_cast<std::size_t>(depth < 0 ? 0 : depth) * indent;
  };
  while (p < end) {
    char c = *p;
    if (IsSpace(c)) {
      ++p;
      continue;
    }
    switch (c) {
      case '{':
      case '[': {
        ++p;
        while (p < end && IsSpace(*p)) ++p;
        if (p < end && (*p == '}' || *p == ']')) {
          size += 2;  // an empty container stays on its line
          ++p;
        } else {
          ++size;
          ++depth;
          line();
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        line();
        ++size;
        ++p;
        break;
      case ',':
        ++size;
        line();
        ++p;
        break;
      case ':':
        size += indented ? 2 : 1;
        ++p;
        break;
      case '"': {
        const char* start = p++;
        for (;;) {
          p = FindQuoteOrBackslash(p, end);
          if (p >= end) break;
          if (*p == '"') {
            ++p;
            break;
          }
          p += end - p >= 2 ? 2 : 1;  // an escape: its next byte is never the closing quote
        }
        size += EscapedSize(std::string_view(start, static_cast<std::size_t>(p - start)), kRawClass);
        break;
      }
      default: {
        // Numbers and literals are written as they are.
        const char* start = p;
        while (p < end && !IsSpace(*p) && *p != ',' && *p != ':' && *p != ']' && *p != '}' && *p != '[' && *p != '{' &&
               *p != '"')
          ++p;
        if (p == start) ++p;
        size += static_cast<std::size_t>(p - start);
      }
    }
  }
  return size;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped(out, s, kQuoteClass);
  out += '"';
}

namespace {

// Writes a finite double in the ECMAScript number-to-text form into buf
// (room for 32 bytes) and returns its length.
std::size_t FormatNumber(double d, char* buf) {
  char* o = buf;
  if (d == 0) {  // -0 too, as JavaScript writes it
    *o++ = '0';
    return 1;
  }
  // Integers below 2^53 are exact; their shortest form is their decimal form.
  if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d)) {
    auto r = std::to_chars(buf, buf + 32, static_cast<std::int64_t>(d));
    return static_cast<std::size_t>(r.ptr - buf);
  }
  char sci[48];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  int k = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[k++] = *p;
    ++p;
  }
  int exp = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp);
  const int n = exp + 1;  // position of the decimal point after the first digit
  auto put = [&o](const char* from, int count) {
    std::memcpy(o, from, static_cast<std::size_t>(count));
    o += count;
  };
  if (k <= n && n <= 21) {
    put(digits, k);
    std::memset(o, '0', static_cast<std::size_t>(n - k));
    o += n - k;
  } else if (0 < n && n <= 21) {
    put(digits, n);
    *o++ = '.';
    put(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-n));
    o += -n;
    put(digits, k);
  } else {
    *o++ = digits[0];
    if (k > 1) {
      *o++ = '.';
      put(digits + 1, k - 1);
    }
    *o++ = 'e';
    *o++ = n - 1 >= 0 ? '+' : '-';
    auto e = std::to_chars(o, buf + 32, n - 1 >= 0 ? n - 1 : 1 - n);
    o = e.ptr;
  }
  return static_cast<std::size_t>(o - buf);
}

}  // namespace

void AppendNumber(std::string& out, double d) {
  char buf[32];
  out.append(buf, FormatNumber(d, buf));
}

void ReserveOutput(std::string& out, std::size_t size) {
  out.reserve(out.size() + size);
  // Below a few huge pages the advice is not worth a system call.
  constexpr std::size_t kHugePage = 2u << 20;
  if (out.capacity() < 4 * kHugePage) return;
  auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  auto end = begin + out.capacity();
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  end &= ~(kHugePage - 1);
  // Only advice: where huge pages are off this changes nothing.
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

Writer::Writer(std::string& out, bool indented, std::string_view indent)
    : out_(&out), indented_(indented), indent_(indent), pad_(",\n") {}

Writer::Writer(std::size_t& count, bool indented, std::string_view indent)
    : count_(&count), indented_(indented), indent_(indent), pad_(",\n") {}

Writer::Writer(std::vector<std::string>& parts, bool indented, std::string_view indent)
    : parts_(&parts), indented_(indented), indent_(indent), pad_(",\n") {
  if (parts.empty()) parts.emplace_back().reserve(1024);  // most answers fit
  out_ = &parts.back();
}

// A new part once the last is nearly full. A part may pass kPartSize by
// what one value adds (a long string is never split).
void Writer::NextPart() {
  constexpr std::size_t kRoom = 16u << 10;
  if (out_->size() + kRoom < kPartSize) return;
  parts_->emplace_back().reserve(kPartSize);
  out_ = &parts_->back();
}

void Writer::LongString(std::string_view lead, std::string_view s) {
  out_->append(lead);
  out_->push_back('"');
  while (!s.empty()) {
    // Pieces end at the start of a character, so each is escaped as it
    // would be within the whole text.
    std::size_t n = std::min(s.size(), kPartSize);
    for (int back = 0; back < 3 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
    const std::string_view piece = s.substr(0, n);
    if (WrittenAsIs(piece)) {
      out_->append(piece);
    } else {
      const std::size_t at = out_->size();
      AppendQuoted(*out_, piece);
      out_->erase(at, 1);  // the quotes of the piece: the text's own are written around all pieces
      out_->pop_back();
    }
    s.remove_prefix(n);
    if (!s.empty()) {
      parts_->emplace_back().reserve(kPartSize);
      out_ = &parts_->back();
    }
  }
  out_->push_back('"');
}

void Writer::SetError(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

std::string_view Writer::Pad(bool comma) {
  // pad_ is a comma and a line break followed by the indent repeated for the
  // deepest level seen so far; each line start is one append of part of it.
  const std::size_t need = 1 + static_cast<std::size_t>(depth_) * indent_.size();
  while (pad_.size() < need + 1) pad_ += indent_;
  return comma ? std::string_view(pad_.data(), need + 1) : std::string_view(pad_.data() + 1, need);
}

void Writer::NewLine() { Put(Pad(false)); }

std::string_view Writer::Lead() {
  if (parts_ != nullptr) [[unlikely]]
    NextPart();
  if (after_key_) {
    after_key_ = false;
    return {};
  }
  if (depth_ == 0) return {};
  const bool comma = !first_;
  first_ = false;
  if (indented_) return Pad(comma);
  return comma ? std::string_view(",") : std::string_view();
}

void Writer::Prefix() {
  if (std::string_view lead = Lead(); !lead.empty()) Put(lead);
}

void Writer::Null() {
  Prefix();
  Put("null");
}

void Writer::Bool(bool b) {
  Prefix();
  Put(b ? std::string_view("true") : std::string_view("false"));
}

void Writer::Int(std::int64_t i) {
  Prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  Put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::Uint(std::uint64_t u) {
  Prefix();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  Put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void Writer::Double(double d) {
  Prefix();
  if (std::isnan(d)) {
    SetError("json: unsupported value: NaN");
    Put("null");
  } else if (std::isinf(d)) {
    SetError(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    Put("null");
  } else {
    char buf[32];
    Put(std::string_view(buf, FormatNumber(d, buf)));
  }
}

void Writer::String(std::string_view s) {
  const std::string_view lead = Lead();
  if (out_ == nullptr) {
    *count_ += lead.size() + 2 + EscapedSize(s, kQuoteClass);
    return;
  }
  if (parts_ != nullptr && s.size() > kPartSize) [[unlikely]]
    return LongString(lead, s);
  if (!WrittenAsIs(s)) {
    out_->append(lead);
    AppendQuoted(*out_, s);
    return;
  }
  // Most strings (hashes, addresses, names) need no escapes: the line's
  // start and the quoted text in one append.
  AppendLedQuoted(*out_, lead, s, "\"");
}

void Writer::BeginObject() {
  Prefix();
  Put('{');
  ++depth_;
  first_ = true;
}

void Writer::Key(std::string_view key) {
  String(key);
  Put(indented_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void Writer::PlainKey(std::string_view key) {
  const std::string_view lead = Lead();
  after_key_ = true;
  if (out_ == nullptr) {
    *count_ += lead.size() + key.size() + (indented_ ? 4 : 3);
    return;
  }
  // The line's start, the key and its colon in one append.
  if (indented_) {
    AppendLedQuoted(*out_, lead, key, "\": ");
  } else {
    AppendLedQuoted(*out_, lead, key, "\":");
  }
}

void Writer::EndObject() {
  --depth_;
  if (!first_ && indented_) NewLine();
  Put('}');
  first_ = false;
}

void Writer::BeginArray() {
  Prefix();
  Put('[');
  ++depth_;
  first_ = true;
}

void Writer::EndArray() {
  --depth_;
  if (!first_ && indented_) NewLine();
  Put(']');
  first_ = false;
}

void Writer::Write(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: Null(); break;
    case Value::Kind::kBool: Bool(v.as_bool()); break;
    case Value::Kind::kNumber: Double(v.as_number()); break;
    case Value::Kind::kString: String(v.as_string()); break;
    case Value::Kind::kArray:
      BeginArray();
      for (const auto& e : v.as_array()) Write(e);
      EndArray();
      break;
    case Value::Kind::kObject:
      BeginObject();
      for (const auto& [k, e] : v.as_object()) {
        Key(k);
        Write(e);
      }
      EndObject();
      break;
  }
}

void Writer::WriteFreeing(Value& v) {
  switch (v.kind()) {
    case Value::Kind::kArray: {
      BeginArray();
      for (auto& e : v.as_array()) {
        WriteFreeing(e);
        e = Value();
      }
      EndArray();
      Array().swap(v.as_array());
      break;
    }
    case Value::Kind::kObject: {
      BeginObject();
      auto& o = v.as_object();
      for (auto it = o.begin(); it != o.end(); it = o.erase(it)) {
        Key(it->first);
        WriteFreeing(it->second);
      }
      EndObject();
      break;
    }
    default: Write(v);
  }
}

void Writer::RawJson(std::string_view text) {
  if (text.empty()) {
    Null();
    return;
  }
  if (out_ == nullptr) {
    // Measuring: the layout size without reading the text token by token.
    Prefix();
    *count_ += RawLayoutSize(text, indented_, indent_.size(), depth_);
    first_ = false;
    return;
  }
  Reader r(text);
  if (!CopyRaw(r, 0) || !r.Finish()) {
    std::string m = r.Finish().error().message;
    SetError("json: invalid raw JSON: " + m);
  }
}

// Copies one value token by token, so that only white space changes (and the
// escapes that every written text gets). Only when writing, not measuring.
bool Writer::CopyRaw(Reader& r, int depth) {
  char c = r.Peek();
  switch (c) {
    case '"': {
      std::string_view tok;
      if (!r.ReadStringToken(tok)) return false;
      Prefix();
      AppendEscaped(*out_, tok, kRawClass);
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.ReadBool(b)) return false;
      Bool(b);
      return true;
    }
    case 'n':
      if (!r.ReadNull()) return false;
      Null();
      return true;
    case '{': {
      if (!r.BeginObject(depth)) return false;
      BeginObject();
      std::string_view key;
      for (bool first = true;; first = false) {
        Reader::Step s = r.NextKey(first, key, true);
        if (s == Reader::Step::kEnd) break;
        if (s == Reader::Step::kError) return false;
        Prefix();
        AppendEscaped(*out_, key, kRawClass);
        Put(indented_ ? std::string_view(": ") : std::string_view(":"));
        after_key_ = true;
        if (!CopyRaw(r, depth + 1)) return false;
      }
      EndObject();
      return true;
    }
    case '[': {
      if (!r.BeginArray(depth)) return false;
      BeginArray();
      for (bool first = true;; first = false) {
        Reader::Step s = r.NextElement(first);
        if (s == Reader::Step::kEnd) break;
        if (s == Reader::Step::kError) return false;
        if (!CopyRaw(r, depth + 1)) return false;
      }
      EndArray();
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::string_view tok;
        if (!r.ReadNumber(tok)) return false;
        Prefix();
        Put(tok);
        return true;
      }
      return r.UnexpectedChar("looking for beginning of value");
  }
}

}  // namespace vg::json::detail

namespace vg::json {

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  detail::AppendQuoted(out, text);
  return out;
}

void AppendQuoted(std::string& out, std::string_view text) { detail::AppendQuoted(out, text); }

}  // namespace vg::json
