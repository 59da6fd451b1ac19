#include "http/form.hpp"

#include "app/strings.hpp"
#include "base/quoted.hpp"

namespace vg::http {
namespace {

using app::EqualsNoCase;
using app::Lower;
using app::Trim;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits "type; a=1; b=\"x y\"" into its parameters (names lower-cased).
// Returns false on a malformed quoted value.
bool Params(std::string_view rest, Pairs& out) {
  while (true) {
    auto semi = rest.find(';');
    if (semi == std::string_view::npos) return true;
    rest = Trim(rest.substr(semi + 1));
    if (rest.empty()) return true;
    auto eq = rest.find('=');
    auto next_semi = rest.find(';');
    if (eq == std::string_view::npos || (next_semi != std::string_view::npos && next_semi < eq)) {
      // A parameter without a value: skip it.
      rest = next_semi == std::string_view::npos ? std::string_view{} : rest.substr(next_semi);
      if (rest.empty()) return true;
      continue;
    }
    std::string name = Lower(Trim(rest.substr(0, eq)));
    rest = Trim(rest.substr(eq + 1));
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      if (i >= rest.size()) return false;
      rest = rest.substr(i + 1);
    } else {
      auto end = rest.find(';');
      value = std::string(Trim(rest.substr(0, end)));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    out.emplace_back(std::move(name), std::move(value));
    // Put back a separator so the loop finds the next parameter.
    if (rest.empty()) return true;
    if (rest.front() != ';') {
      auto s = rest.find(';');
      if (s == std::string_view::npos) return true;
      rest = rest.substr(s);
    }
  }
}

const std::string* Param(const Pairs& ps, std::string_view name) {
  for (const auto& [k, v] : ps)
    if (k == name) return &v;
  return nullptr;
}

// A line of a part's header block ends with CRLF (a bare LF is tolerated).
std::string_view NextLine(std::string_view& s, bool& ok) {
  auto nl = s.find('\n');
  if (nl == std::string_view::npos) {
    ok = false;
    return {};
  }
  std::string_view line = s.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  s.remove_prefix(nl + 1);
  return line;
}

constexpr size_t kMaxPartHeader = 16 * 1024;

constexpr std::string_view kTooManyFields = "form: too many fields";

[[nodiscard]] std::unexpected<Error> TooMany() { return Fail(std::string(kTooManyFields)); }

}  // namespace

bool TooManyFields(const Error& e) { return e.message == kTooManyFields; }

std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The run up to the next escape is copied whole.
    size_t next = i;
    while (next < s.size() && s[next] != '%' && (s[next] != '+' || !plus_as_space)) ++next;
    out.append(s, i, next - i);
    i = next;
    if (i == s.size()) break;
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += ' ';
    }
  }
  return out;
}

Result<Pairs> ParseUrlEncoded(std::string_view text, size_t max_fields) {
  Pairs out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    if (out.size() >= max_fields) return TooMany();
    auto eq = piece.find('=');
    std::string_view k = piece.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    auto key = PercentDecode(k, true);
    auto value = PercentDecode(v, true);
    if (!key || !value) return Fail("invalid URL escape in \"" + std::string(vg::Quoted(piece)) + "\"");
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string MediaType(std::string_view content_type) {
  return Lower(Trim(content_type.substr(0, content_type.find(';'))));
}

std::string MultipartBoundary(std::string_view content_type) {
  if (MediaType(content_type) != "multipart/form-data") return {};
  Pairs ps;
  if (!Params(content_type, ps)) return {};
  const std::string* b = Param(ps, "boundary");
  if (!b || b->empty() || b->size() > 200) return {};
  return *b;
}

Result<Pairs> ParseMultipart(std::string_view body, std::string_view boundary, size_t max_fields) {
  if (boundary.empty()) return Fail("multipart: no boundary");
  const std::string dash = "--" + std::string(boundary);
  const std::string delim = "\n" + dash;  // the CR before it belongs to the delimiter too

  // The first delimiter opens the body, or follows a preamble line.
  size_t pos;
  if (body.starts_with(dash)) {
    pos = dash.size();
  } else {
    auto at = body.find(delim);
    if (at == std::string_view::npos) return Fail("multipart: no boundary found in the body");
    pos = at + delim.size();
  }

  Pairs out;
  size_t parts = 0;
  while (true) {
    std::string_view rest = body.substr(pos);
    if (rest.starts_with("--")) return out;  // closing delimiter
    if (parts++ >= max_fields) return TooMany();
    // Transport padding, then the end of the delimiter line.
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    else if (rest.starts_with("\n")) rest.remove_prefix(1);
    else return Fail("multipart: malformed delimiter line");

    // Part header lines up to the empty line.
    std::string name;
    bool is_file = false;
    bool saw_name = false;
    size_t header_bytes = 0;
    while (true) {
      bool ok = true;
      size_t before = rest.size();
      std::string_view line = NextLine(rest, ok);
      if (!ok) return Fail("multipart: unexpected end of part headers");
      header_bytes += before - rest.size();
      if (header_bytes > kMaxPartHeader) return Fail("multipart: part header too large");
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return Fail("multipart: malformed part header");
      if (!EqualsNoCase(Trim(line.substr(0, colon)), "Content-Disposition")) continue;
      std::string_view value = Trim(line.substr(colon + 1));
      if (Lower(Trim(value.substr(0, value.find(';')))) != "form-data") continue;
      Pairs ps;
      if (!Params(value, ps)) return Fail("multipart: malformed Content-Disposition");
      if (const std::string* n = Param(ps, "name")) {
        name = *n;
        saw_name = true;
      }
      // A part with a file name is an upload (ignored); an empty name makes it a plain field.
      const std::string* fname = Param(ps, "filename");
      const std::string* fname_ext = Param(ps, "filename*");
      if ((fname && !fname->empty()) || (fname_ext && !fname_ext->empty())) is_file = true;
    }

    // The content runs up to the next delimiter, which starts on a new line.
    size_t content_start = body.size() - rest.size();
    // From the header block's last '\n', so an empty content without its own line break still ends.
    auto end = body.find(delim, content_start - 1);
    if (end == std::string_view::npos) return Fail("multipart: unexpected end of body");
    size_t content_end = end;
    if (content_end > content_start && body[content_end - 1] == '\r') --content_end;
    if (content_end < content_start) content_end = content_start;
    if (saw_name && !name.empty() && !is_file)
      out.emplace_back(std::move(name), std::string(body.substr(content_start, content_end - content_start)));
    pos = end + delim.size();
  }
}

}  // namespace vg::http
