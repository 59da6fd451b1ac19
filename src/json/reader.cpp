/*
 * Moves p_ through the text towards end_, checking the grammar as tokens are consumed. Callers
 * Peek first, which skips white space, and then call the function that matches the byte they saw;
 * containers are opened with a Begin call and stepped through with NextKey or NextElement. Strings
 * and keys lean on FindSpecial to jump over ordinary bytes and on ScanString for escapes. Failures
 * end in SyntaxError, whose false result travels up through the callers, while type errors are
 * only noted; Finish turns both into the final result.
 */
#include "json/reader.hpp"

#include <emmintrin.h>

#include <cstring>


namespace vg::json::detail {
namespace {

// Character as Go's decoder quotes it in its messages: 'x', '\n', '\x01'.
std::string QuoteChar(unsigned char c) {
  std::string s = "'";
  switch (c) {
    case '\'': s += "\\'"; break;
    case '\\': s += "\\\\"; break;
    case '\a': s += "\\a"; break;
    case '\b': s += "\\b"; break;
    case '\f': s += "\\f"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\t': s += "\\t"; break;
    case '\v': s += "\\v"; break;
    default:
      // Bytes from 0x7f up are shown in hex too, since a single byte of a UTF-8 sequence is no
      // character: 0xE9 becomes '\xe9'.
      if (c < 0x20 || c >= 0x7f) {
        static constexpr char kHex[] = "0123456789abcdef";
        s += "\\x";
        s += kHex[c >> 4];
        s += kHex[c & 15];
      } else {
        s += static_cast<char>(c);
      }
  }
  s += '\'';
  return s;
}

// Expects a code point that is no surrogate half; ScanString has replaced those by then. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Position of the first '"', '\\' or control byte in [p, end), or end.
const char* FindSpecial(const char* p, const char* end) {
  // Sixteen bytes at a time (SSE2 is part of every x86-64).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // SSE2 has no unsigned less-than for bytes, and a signed one would take 0x80 and up for control
  // bytes. A byte is at most 0x1f exactly when min(x, 0x1f) equals x: 0x0A stays 0x0A and is
  // flagged, 0xC3 becomes 0x1f and is not.
  const __m128i control = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));  // x <= 0x1f
    if (int mask = _mm_movemask_epi8(hit); mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    // The XOR turns a matching byte into 0, and (q - 1) & ~q then sets its top bit. Control bytes
    // work alike: 0x0A - 0x20 is 0xEA, top bit set, while ~x rules out bytes that had it from the
    // start.
    std::uint64_t q = x ^ (kOnes * '"');
    std::uint64_t b = x ^ (kOnes * '\\');
    std::uint64_t hit = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((x - kOnes * 0x20) & ~x);
    // Only bit 7 of each byte counts. With x86 byte order the lowest bit belongs to the earliest
    // byte: a hit at offset 2 sets bit 23, and 23 >> 3 is 2.
    hit &= kHigh;
    // The lowest flagged byte is always a true match (borrows only run upward).
    if (hit != 0) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    ++p;
  }
  return end;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Reader::SyntaxError(std::string message) {
  if (syntax_.empty()) syntax_ = std::move(message);
  return false;
}

bool Reader::UnexpectedChar(std::string_view context) {
  if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
  std::string m = "invalid character ";
  m += QuoteChar(static_cast<unsigned char>(*p_));
  m += ' ';
  m += context;
  return SyntaxError(std::move(m));
}

// Only the first type error is kept.
void Reader::TypeError(std::string_view json_kind, std::string_view target) {
  if (!type_.empty()) return;
  type_ = "json: cannot unmarshal ";
  type_ += json_kind;
  if (path_size_ == 0) {
    type_ += " into value";
  } else {
    type_ += " into field ";
    // path_size_ goes on counting past kPathLevels, so the second bound keeps the loop inside the
    // array.
    for (std::size_t i = 0; i < path_size_ && i < kPathLevels; ++i) {
      if (i != 0) type_ += '.';
      type_ += vg::Quoted(path_[i]);
    }
  }
  type_ += " of type ";
  type_ += target;
}

bool Reader::Mismatch(char c, std::string_view target, int depth) {
  std::string_view kind;
  switch (c) {
    case '{': kind = "object"; break;
    case '[': kind = "array"; break;
    case '"': kind = "string"; break;
    case 't':
    case 'f': kind = "bool"; break;
    case 'n': kind = "null"; break;
    default:
      if (c == '-' || IsDigit(c)) kind = "number";
  }
  // Not the start of any value: SkipValue reports the syntax error.
  if (!kind.empty()) TypeError(kind, target);
  return SkipValue(depth);
}

vg::Result<void> Reader::Finish() {
  // Trailing bytes set a syntax error here, so they win over a type error recorded earlier.
  if (ok()) {
    Peek();
    if (p_ < end_) UnexpectedChar("after top-level value");
  }
  if (!syntax_.empty()) return vg::Fail(syntax_);
  if (!type_.empty()) return vg::Fail(type_);
  return {};
}

bool Reader::BeginObject(int depth) {
  // The outermost container has depth 0, so 1000 nested levels pass and the next one fails.
  if (depth >= kMaxDepth) return SyntaxError("exceeded max depth");
  ++p_;  // '{'
  return true;
}

bool Reader::BeginArray(int depth) {
  if (depth >= kMaxDepth) return SyntaxError("exceeded max depth");
  ++p_;  // '['
  return true;
}

Reader::Step Reader::NextKey(bool first, std::string_view& key, bool as_written) {
  char c = Peek();
  if (c == '}') {
    ++p_;
    return Step::kEnd;
  }
  // After a comma a key has to follow: in {"a":1,} the closing brace fails the quote test below.
  if (!first) {
    if (c != ',') {
      UnexpectedChar("after object key:value pair");
      return Step::kError;
    }
    ++p_;
    c = Peek();
  }
  if (c != '"') {
    UnexpectedChar("looking for beginning of object key string");
    return Step::kError;
  }
  // Keys without escapes are used in place.
  const char* start = p_ + 1;
  const char* q = FindSpecial(start, end_);
  if (as_written) {
    const char* tok = p_;
    if (!ScanString(nullptr)) return Step::kError;
    key = std::string_view(tok, static_cast<std::size_t>(p_ - tok));
  } else if (q < end_ && *q == '"') {
    // This view points into the input text, the one below into key_, which the next key with
    // escapes overwrites.
    key = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
  } else {
    // p_ still stands at the opening quote, where ScanString has to start.
    key_.clear();
    if (!ScanString(&key_)) return Step::kError;
    key = key_;
  }
  if (Peek() != ':') {
    UnexpectedChar("after object key");
    return Step::kError;
  }
  ++p_;
  return Step::kItem;
}

Reader::Step Reader::NextElement(bool first) {
  char c = Peek();
  // Nothing is consumed for the first element. After a comma kItem is returned unchecked, so in
  // [1,] it is the element's reader that meets the ']'.
  if (first) {
    if (c == ']') {
      ++p_;
      return Step::kEnd;
    }
    return Step::kItem;
  }
  if (c == ',') {
    ++p_;
    return Step::kItem;
  }
  if (c == ']') {
    ++p_;
    return Step::kEnd;
  }
  UnexpectedChar("after array element");
  return Step::kError;
}

// Each digit shifts the earlier ones up by four bits, so 00e9 gives 0xE9. On a bad digit p_ stays
// on it, for the message to name.
bool Reader::ReadHex4(std::uint32_t& cp) {
  cp = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
    int h = HexValue(*p_);
    if (h < 0) return UnexpectedChar("in \\u hexadecimal character escape");
    cp = (cp << 4) | static_cast<std::uint32_t>(h);
    ++p_;
  }
  return true;
}

// p_ at the opening quote. Decodes into out when out is not null. Bytes that
// are not valid UTF-8 are kept as they are; the writer replaces them.
bool Reader::ScanString(std::string* out) {
  ++p_;
  for (;;) {
    const char* q = FindSpecial(p_, end_);
    if (out != nullptr) out->append(p_, static_cast<std::size_t>(q - p_));
    p_ = q;
    if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
    char c = *p_;
    if (c == '"') {
      ++p_;
      return true;
    }
    // FindSpecial stops only at a quote, a backslash or a control byte, so what is left here is a
    // control byte.
    if (c != '\\') return UnexpectedChar("in string literal");
    ++p_;
    if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
    char e = *p_;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return UnexpectedChar("in string escape code");
    }
    // The escape letter is passed only after the switch, so that the default case can still report
    // it.
    ++p_;
    if (e != 'u') {
      if (out != nullptr) *out += plain;
      continue;
    }
    std::uint32_t cp;
    if (!ReadHex4(cp)) return false;
    if (cp >= 0xD800 && cp < 0xDC00) {
      // A high surrogate pairs with an immediately following low one;
      // alone, either half stands for U+FFFD.
      if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        const char* save = p_;
        p_ += 2;
        std::uint32_t lo;
        if (!ReadHex4(lo)) return false;
        if (lo >= 0xDC00 && lo < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else {
          p_ = save;
          cp = 0xFFFD;
        }
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (out != nullptr) AppendUtf8(*out, cp);
  }
}

bool Reader::ReadString(std::string& out) {
  const char* start = p_ + 1;
  const char* q = FindSpecial(start, end_);
  // Without escapes the text is copied in one go. Otherwise p_ has not moved, and ScanString
  // starts over from the opening quote.
  if (q < end_ && *q == '"') {
    out.assign(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
    return true;
  }
  out.clear();
  return ScanString(&out);
}

bool Reader::ReadStringToken(std::string_view& token) {
  const char* start = p_;
  if (!ScanString(nullptr)) return false;
  token = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool Reader::ReadNumber(std::string_view& token) {
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
  // A leading zero ends the integer part: 012 yields the token 0, and the 1 is left for the
  // caller's next step to refuse.
  if (*p_ == '0') {
    ++p_;
  } else if (IsDigit(*p_)) {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  } else {
    return UnexpectedChar("in numeric literal");
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
    if (!IsDigit(*p_)) return UnexpectedChar("after decimal point in numeric literal");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
    if (!IsDigit(*p_)) return UnexpectedChar("in exponent of numeric literal");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  token = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

bool Reader::ReadLiteral(std::string_view word) {
  // p_ moves along with i, so an error names the exact byte: trux complains about 'x' and expects
  // 'e'. What follows the word is not looked at here.
  for (std::size_t i = 0; i < word.size(); ++i, ++p_) {
    if (p_ >= end_) return SyntaxError("unexpected end of JSON input");
    if (*p_ != word[i]) {
      std::string ctx = "in literal ";
      ctx += word;
      ctx += " (expecting ";
      ctx += QuoteChar(static_cast<unsigned char>(word[i]));
      ctx += ')';
      return UnexpectedChar(ctx);
    }
  }
  return true;
}

bool Reader::ReadBool(bool& out) {
  // Reads *p_ without an end check, so the caller has to have seen the 't' or 'f' already.
  if (*p_ == 't') {
    if (!ReadLiteral("true")) return false;
    out = true;
  } else {
    if (!ReadLiteral("false")) return false;
    out = false;
  }
  return true;
}

bool Reader::ReadNull() { return ReadLiteral("null"); }

}  // namespace vg::json::detail
