/*
 * Finds configuration keys that are probably misspelt by measuring each against the known names.
 * FindKeyTypos keeps the nearest name per key, using EditDistance for both the exact match and the
 * ranking.
 */
#include "app/config_check.hpp"

#include <algorithm>

#include "app/strings.hpp"

namespace vg::app {

size_t EditDistance(std::string_view a_text, std::string_view b_text) {
  const std::string a = Lower(a_text), b = Lower(b_text);
  // Three rows of the table: a swap looks two rows back.
  std::vector<size_t> back2(b.size() + 1), back(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) back[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({back[j] + 1, row[j - 1] + 1, back[j - 1] + cost});
      // A swapped pair costs one edit on top of the prefixes before it: "levle" to "level" gives
      // 1, where substitutions alone give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], back2[j - 2] + 1);
    }
    // Rotates the rows: back2 takes the previous row, back the one just filled, and row an old
    // buffer that the next pass overwrites.
    std::swap(back2, back);
    std::swap(back, row);
  }
  return back[b.size()];
}

std::vector<KeyTypo> FindKeyTypos(const Config& config, std::span<const std::string> known) {
  std::vector<KeyTypo> typos;
  for (const auto& [section, keys] : config.sections()) {
    for (const auto& [key, value] : keys) {
      (void)value;
      const std::string* best = nullptr;
      // Starting at 3 lets the strict comparison below accept at most 2 edits; on a tie the
      // earlier known name stays.
      size_t best_edits = kTypoEdits + 1;
      for (const auto& k : known) {
        const size_t edits = EditDistance(key, k);
        if (edits == 0) {
          // An exact match drops any near match found earlier, so a valid key is not reported.
          best = nullptr;
          best_edits = 0;
          break;
        }
        if (edits < best_edits) {
          best = &k;
          best_edits = edits;
        }
      }
      if (best) typos.push_back({section, key, *best});
    }
  }
  return typos;
}

}  // namespace vg::app
