/*
 * Splits, cleans and joins remote paths purely as text: the file system is not consulted, so
 * symbolic links play no part. RemotePath only glues its two parts together and leaves all
 * normalising to CleanPath, while RemoteFileName works on the raw path.
 */
#include "deploy/remote_path.hpp"

#include <vector>

namespace vg::deploy {

std::string RemoteFileName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t leading_up = 0;  // ".." kept at the start of a relative path
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // The first leading_up parts are kept ".." elements, which a later ".." must not cancel:
      // "../../a" stays as it is, while "a/../../b" becomes "../b".
      if (parts.size() > leading_up) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
        ++leading_up;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string RemotePath(std::string_view dir, std::string_view name) {
  // An empty dir must not reach the join, where "" and "a" would give "/a", a path from the root.
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

}  // namespace vg::deploy
