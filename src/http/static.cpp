// Static folders: files sent unchanged, folders redirected to their slash form,
// listed (run mode "dev") or refused, and nothing outside the folder served.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "app/strings.hpp"
#include "http/dispatch.hpp"
#include "http/html.hpp"

namespace vg::http {
namespace fs = std::filesystem;
namespace {

// Files up to this size are read into the reply; larger ones are streamed.
constexpr uint64_t kInlineFile = 256 * 1024;

// Only the last extension counts and case does not matter: "A.PNG" gives image/png, while
// "x.tar.gz" is looked up as ".gz" and falls through to the generic type.
std::string_view ContentTypeOf(const fs::path& p) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".yaml", "text/yaml; charset=utf-8"},
      {".yml", "text/yaml; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".pdf", "application/pdf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
  };
  std::string ext = app::Lower(p.extension().string());
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

// Works byte by byte, so a UTF-8 "é" (C3 A9) becomes "%C3%A9". The loop variable is unsigned
// because a negative char would index outside hex.
std::string UrlEscapeName(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// True when `inner` is `root` or lies below it (both canonical).
bool Within(const fs::path& root, const fs::path& inner) {
  // Compares whole path components, not characters: "/srv/www2" is not within "/srv/www", though
  // it starts with the same text. An inner path that runs out first is outside.
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i)
    if (i == inner.end() || *r != *i) return false;
  return true;
}

Reply Listing(std::string_view path, const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A separate error code, so that one entry that cannot be examined is listed as a plain name
    // instead of failing the whole listing through ec.
    std::error_code sec;
    if (it->is_directory(sec)) name += '/';
    names.push_back(std::move(name));
    if (names.size() >= 10000) break;  // a listing is for people; keep it bounded
  }
  if (ec) return PlainStatus(403, "403 Forbidden\n");
  // Directory iteration has no defined order. The cap applies before this sort, so a longer folder
  // shows some 10000 names, not the first ones alphabetically.
  std::sort(names.begin(), names.end());
  Reply r;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Index of " + HtmlEscape(path) +
           "</title></head>\n<body><h1>Index of " + HtmlEscape(path) + "</h1>\n<pre>\n";
  for (const auto& n : names) r.body += "<a href=\"" + UrlEscapeName(n) + "\">" + HtmlEscape(n) + "</a>\n";
  r.body += "</pre>\n</body></html>\n";
  return r;
}

}  // namespace

// An empty optional means that no static folder claims the path; once a prefix matches, every
// outcome is a reply, errors included. Files are looked up by path, while raw_path only builds the
// redirect.
std::optional<Reply> ServeStatic(const DispatchOptions& options, std::string_view path, std::string_view raw_path,
                                 std::string_view query) {
  const StaticDir* dir = nullptr;
  for (const auto& d : options.static_dirs) {
    // The prefix must end at a segment border: "/static" takes "/static" and "/static/a" but not
    // "/statics". The first match in the list wins, so order matters for nested prefixes.
    if (path.starts_with(d.prefix) && (path.size() == d.prefix.size() || path[d.prefix.size()] == '/')) {
      dir = &d;
      break;
    }
  }
  if (!dir) return std::nullopt;

  // Never leave the folder: no ".." segment, no NUL, and the resolved file
  // (after symbolic links) must still lie inside the resolved folder.
  std::string_view rel = path.substr(dir->prefix.size());
  if (rel.find('\0') != std::string_view::npos) return NotFoundPage();
  for (std::string_view rest = rel; !rest.empty();) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    // Only a whole ".." segment is refused; "/a/../b" stops here, a file named "..a" passes.
    if (seg == ".." || seg.find('\\') != std::string_view::npos) return NotFoundPage();
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  std::error_code ec;
  fs::path root = fs::canonical(dir->folder, ec);
  if (ec) return NotFoundPage();
  fs::path wanted = dir->folder;
  // Leading slashes must go, because appending an absolute path replaces the left side: "/srv" /
  // "/etc" is "/etc".
  std::string_view inner = rel;
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  if (!inner.empty()) wanted /= fs::path(std::string(inner));
  // canonical also fails for a path that does not exist, so a missing file gets its 404 here.
  fs::path real = fs::canonical(wanted, ec);
  if (ec || !Within(root, real)) return NotFoundPage();

  fs::file_status st = fs::status(real, ec);
  if (ec) return NotFoundPage();
  if (fs::is_directory(st)) {
    // The listing's links are relative: from "/docs" a link "a" would lead to "/a", from "/docs/"
    // to "/docs/a". The query is kept, so "/docs" with "x=1" goes to "/docs/?x=1".
    if (!path.ends_with('/')) {
      Reply r;
      r.status = 302;
      r.location = std::string(raw_path.empty() ? std::string_view("/") : raw_path) + "/";
      if (!query.empty()) r.location += "?" + std::string(query);
      r.content_type = "text/html; charset=utf-8";
      r.body = "<a href=\"" + HtmlEscape(r.location) + "\">Found</a>.\n";
      return r;
    }
    if (!options.listings) return PlainStatus(403, "403 Forbidden\n");
    return Listing(path, real);
  }
  // Devices, sockets and pipes are refused before anything opens them.
  if (!fs::is_regular_file(st) || path.ends_with('/')) return NotFoundPage();

  uint64_t size = fs::file_size(real, ec);
  if (ec) return NotFoundPage();
  Reply r;
  // The type follows the resolved name: a link "a.txt" to "b.html" is sent as HTML.
  r.content_type = ContentTypeOf(real);
  if (size <= kInlineFile) {
    std::ifstream in(real, std::ios::binary);
    if (!in) return PlainStatus(403, "403 Forbidden\n");
    r.body.resize(size);
    in.read(r.body.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since its size was taken; the body keeps just the bytes really
    // read.
    r.body.resize(static_cast<size_t>(in.gcount()));
  } else {
    r.file = real;
    r.file_size = size;
  }
  return r;
}

}  // namespace vg::http
