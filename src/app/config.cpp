/*
 * Turns app.conf text into a map of sections and reads values back from it. Load passes a file's
 * text to Parse, which starts ParseInto at depth 0; an include makes ParseInto call itself and
 * fill the same map, so a later assignment replaces an earlier one even across files. Names are
 * lower-cased both when stored and when looked up, while ${...} references stay unexpanded until
 * Get reads them.
 */
#include "app/config.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/strings.hpp"

namespace vg::app {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefault = "default";
// Includes that include each other would never end; real files nest once or twice.
constexpr int kMaxIncludeDepth = 16;

// A closing quote goes only if there is an opening one: a" stays as it is, while "a loses its
// quote.
std::string Unquote(std::string_view v) {
  if (!v.empty() && v.front() == '"') {
    v.remove_prefix(1);
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
  }
  return std::string(v);
}

[[nodiscard]] Error BadLine(std::string_view line) {
  return Error{"read the content error: \"" + std::string(line) + "\", should key = val"};
}

}  // namespace

std::string ExpandEnv(std::string_view value) {
  if (value.size() < 3 || !value.starts_with("${") || !value.ends_with("}")) return std::string(value);
  std::string_view inner = value.substr(2, value.size() - 3);
  std::string_view name = inner;
  std::string_view fallback;
  bool has_fallback = false;
  // The first || splits, so ${PORT||80||81} falls back to 80||81.
  if (auto bars = inner.find("||"); bars != std::string_view::npos) {
    name = inner.substr(0, bars);
    fallback = inner.substr(bars + 2);
    has_fallback = true;
  }
  // getenv needs a terminated string, which a view into the value is not, hence the copy.
  const char* env = name.empty() ? nullptr : std::getenv(std::string(name).c_str());
  std::string got = env ? env : "";
  if (got.empty() && has_fallback) return std::string(fallback);
  return got;
}

Result<Config> Config::Parse(std::string_view text, const fs::path& dir) {
  Config c;
  if (auto r = c.ParseInto(text, dir, 0); !r) return std::unexpected(r.error());
  return c;
}

Result<Config> Config::Load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("open " + file.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail("read " + file.string() + ": " + std::strerror(errno));
  return Parse(ss.str(), file.parent_path());
}

Result<void> Config::ParseInto(std::string_view text, const fs::path& dir, int depth) {
  // A byte order mark left in place would hide a '[' or '#' that opens the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Being local, this starts every included file in the default section and leaves the including
  // file in its own section afterwards.
  std::string section(kDefault);
  sections_.try_emplace(section);
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = Lower(Trim(line.substr(1, line.size() - 2)));
      sections_.try_emplace(section);
      continue;
    }

    auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      // The include line is read like a key, so its file name is lower-cased too.
      std::string lowered = Lower(line);
      std::string_view l = lowered;
      // The bare word is seven characters long, so the size test must come before l[7] is read.
      if (!l.starts_with("include") || l.size() == 7 || !IsSpace(l[7])) return std::unexpected(BadLine(line));
      std::string_view name = Trim(l.substr(7));
      if (!name.empty() && name.front() == '"') {
        // A lone quote is both front and back, so the size test is what rejects it.
        if (name.size() < 2 || name.back() != '"') return std::unexpected(BadLine(line));
        name = name.substr(1, name.size() - 2);
      } else if (name.find_first_of(" \t") != std::string_view::npos) {
        return std::unexpected(BadLine(line));
      }
      if (name.empty()) return std::unexpected(BadLine(line));
      // The first file has depth 0, so a file at depth 16 can include nothing more.
      if (depth >= kMaxIncludeDepth) return Fail("include nesting deeper than 16 files: " + std::string(name));
      fs::path file(name);
      if (file.is_relative()) file = dir / file;
      std::ifstream in(file, std::ios::binary);
      if (!in) return Fail("open " + file.string() + ": " + std::strerror(errno));
      std::ostringstream ss;
      ss << in.rdbuf();
      if (in.bad()) return Fail("read " + file.string() + ": " + std::strerror(errno));
      // Passing the included file's own directory makes its relative includes start from there.
      if (auto r = ParseInto(ss.str(), file.parent_path(), depth + 1); !r) return r;
      continue;
    }

    // Only the first '=' splits: a = b=c stores b=c. A '#' after the value stays part of it.
    std::string key = Lower(Trim(line.substr(0, eq)));
    std::string value = Unquote(Trim(line.substr(eq + 1)));
    sections_[section].insert_or_assign(std::move(key), std::move(value));
  }
  return {};
}

// True for a key stored with an empty value too, which Get cannot tell from an absent one.
bool Config::Has(std::string_view section, std::string_view key) const {
  auto s = sections_.find(Lower(section));
  return s != sections_.end() && s->second.find(Lower(key)) != s->second.end();
}

std::string Config::Get(std::string_view section, std::string_view key) const {
  auto s = sections_.find(Lower(section));
  if (s == sections_.end()) return {};
  auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return {};
  return ExpandEnv(k->second);
}

std::string Config::Lookup(std::string_view first_section, std::string_view key) const {
  // A reference that expands to nothing counts as empty here, so the default section is asked then
  // as well.
  if (std::string v = Get(first_section, key); !v.empty()) return v;
  return Get(kDefault, key);
}

fs::path LocateConfig() {
  // With an error code these calls report a failure instead of throwing, and a failed check just
  // moves on to the next place.
  std::error_code ec;
  fs::path here = fs::path("conf") / "app.conf";
  if (fs::is_regular_file(here, ec)) return here;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = exe.parent_path() / "conf" / "app.conf";
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  return {};
}

}  // namespace vg::app
