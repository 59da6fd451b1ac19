/*
 * Joins the pieces of a stream into lines. Feed cuts at each "\n" and keeps the bytes after the
 * last one in partial_, where a later Feed or Finish picks them up. Both pass lines through Hand,
 * which drops one trailing "\r" and skips empty lines.
 */
#include "http/line_splitter.hpp"

namespace vg::http {
namespace {

LineSplitter::Fed Hand(std::string_view line, const std::function<bool(std::string_view)>& on_line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return LineSplitter::Fed::More;
  return on_line(line) ? LineSplitter::Fed::More : LineSplitter::Fed::Stop;
}

}  // namespace

LineSplitter::Fed LineSplitter::Feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    // A "\r" before the "\n" is no part of the line's length.
    const size_t limit = max_ + (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r' ? 1 : 0);
    if (partial_.size() + piece.size() > limit) {
      // Without a line break a trailing "\r" may still belong to a "\r\n".
      if (nl != std::string_view::npos || partial_.size() + piece.size() > max_ + 1) return Fed::TooLong;
    }
    if (nl == std::string_view::npos) {
      partial_.append(piece);
      return Fed::More;
    }
    Fed fed;
    // A line that lies whole in `bytes` is handed on without a copy. Either way `on_line` gets a
    // view that it must copy to keep.
    if (partial_.empty()) {
      fed = Hand(piece, on_line);
    } else {
      partial_.append(piece);
      fed = Hand(partial_, on_line);
      partial_.clear();
    }
    if (fed != Fed::More) return fed;
    bytes.remove_prefix(nl + 1);
  }
  return Fed::More;
}

LineSplitter::Fed LineSplitter::Finish(const std::function<bool(std::string_view)>& on_line) {
  std::string last = std::move(partial_);
  partial_.clear();
  // Dropped before the size check: with max_ 4, "abcd\r" passes and "abcde" is TooLong.
  if (!last.empty() && last.back() == '\r') last.pop_back();
  if (last.size() > max_) return Fed::TooLong;
  return Hand(last, on_line);
}

}  // namespace vg::http
