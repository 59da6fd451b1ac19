#pragma once
// Mistakes in app.conf that are not errors: a key that no setting reads but
// that is close to one that does (LogLevle for LogLevel) is most likely a
// typo, whose setting then silently keeps its default. Start-up warns about
// each, naming the key it resembles.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"

namespace vg::app {

// Edits that turn one text into the other, letter case ignored: insertions,
// deletions, substitutions, and swaps of two neighbours (one edit each).
size_t EditDistance(std::string_view a, std::string_view b);

// Keys farther than this from every known key are taken as the operator's own.
inline constexpr size_t kTypoEdits = 2;

struct KeyTypo {
  std::string section;  // as the file names it, lower-cased ("default" before any)
  std::string key;      // lower-cased, as the reader keeps it
  std::string resembles;
};

// The keys of `config` that are not `known` (compared without case) and are
// within kTypoEdits of one that is, with the closest one; by section and key.
std::vector<KeyTypo> FindKeyTypos(const Config& config, std::span<const std::string> known);

}  // namespace vg::app
