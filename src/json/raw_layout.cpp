// Raw JSON text through the writer: validated and laid out again token by
// token (only white space changes), or measured without being read.
#include "json/escape.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vg::json::detail {
namespace {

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
