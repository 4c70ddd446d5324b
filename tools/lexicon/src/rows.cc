#include "vanterol/lexicon/rows.h"

#include <algorithm>
#include <unordered_set>

#include "vanterol/lexicon/romaniser.h"

namespace vanterol_lexicon {

std::size_t spellings_for_count(std::uint32_t count) {
  if (count >= 1000) return 4;
  if (count >= 100) return 3;
  if (count >= 3) return 2;
  return 1;
}

std::vector<Entry> select_rows(std::span<const std::string> words, const StringCountMap& counts,
                               const Segmenter* compounds) {
  std::vector<Entry> rows;
  rows.reserve(words.size() * 3 / 2);
  std::unordered_set<std::string_view> seen;  // one set of rows per word
  for (const std::string& word : words) {
    if (!seen.insert(word).second) continue;
    auto it = counts.find(word);
    const std::uint32_t count = it == counts.end() ? 0 : it->second;
    const std::size_t wanted = spellings_for_count(count);
    std::vector<std::string_view> parts;
    if (compounds) parts = compounds->compound_parts(word, kMinCompoundPartCount);
    const std::vector<std::string> spellings =
        parts.empty() ? romanise(word, wanted) : romanise_compound(parts, wanted);
    std::uint32_t frequency = std::max<std::uint32_t>(count, 1);
    for (const std::string& spelling : spellings) {
      rows.push_back({spelling, word, frequency, "km"});
      frequency = std::max<std::uint32_t>(frequency / 2, 1);
    }
  }
  std::sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) {
    if (a.frequency != b.frequency) return a.frequency > b.frequency;
    if (a.roman != b.roman) return a.roman < b.roman;
    return a.target < b.target;
  });
  return rows;
}

}  // namespace vanterol_lexicon
