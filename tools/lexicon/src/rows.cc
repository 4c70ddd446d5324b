#include "vanterol/lexicon/rows.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "vanterol/lexicon/obsolete_letters.h"
#include "vanterol/lexicon/romaniser.h"

namespace vanterol_lexicon {

std::size_t spellings_for_count(std::uint32_t count) {
  // The common words are where people vary most, often in two places at
  // once (chmuah for ឈ្មោះ); the two thousand most frequent take little room
  // even with many spellings. Below them a word's further spellings come by
  // how often they are typed (kCommonSpellingFrequency), not by their place
  // in its list: the room goes to the spellings of frequent words.
  if (count >= 3000) return 32;
  if (count >= 1000) return 24;
  if (count >= 300) return 10;
  if (count >= 100) return 5;
  if (count >= 20) return 2;
  return 1;
}

std::uint32_t spelling_frequency(std::uint32_t count, int cost) {
  const double share = std::pow(kCostShare, std::max(cost, 0));
  const double f = std::floor(static_cast<double>(std::max<std::uint32_t>(count, 1)) * share);
  return static_cast<std::uint32_t>(std::max(f, 1.0));
}

namespace {

// A compound's parts, each part that is itself a compound of common words
// split again: people type ប្រជាពលរដ្ឋ as ប្រជា, ពល and រដ្ឋ, each the way
// they know it, not with the formal reading of ពលរដ្ឋ (puolearoat).
std::vector<std::string_view> split_compound(const Segmenter& compounds, std::string_view word) {
  std::vector<std::string_view> parts = compounds.compound_parts(word, kMinCompoundPartCount);
  std::vector<std::string_view> out;
  out.reserve(parts.size());
  for (std::string_view part : parts) {
    std::vector<std::string_view> sub = compounds.compound_parts(part, kMinCompoundPartCount);
    if (sub.empty()) {
      out.push_back(part);
    } else {
      out.insert(out.end(), sub.begin(), sub.end());
    }
  }
  return out;
}

struct Candidate {
  Entry row;
  std::uint32_t count;  // the word's count, which the engine ranks by
  bool first;  // the word's cheapest spelling
  bool meant = false;  // the usual spelling with a weak final left out
  bool kept = true;
};

// The engine puts the rows of one spelling in the order of their words'
// counts. A row whose word is frequent but which spells it unusually would
// then come before the word that people mean by that spelling; such a row
// is dropped. Only the first place is at stake: a row that would pass a
// later word but not the first stays, since leaving it out would hide its
// word for a small change of order. A word's cheapest spelling can be
// unusual too (a syllable left out, a letter said otherwise), so it goes the
// same way, but only after the other rows are settled and only while its
// word keeps another row: every word stays reachable by some spelling. A
// spelling people do mean the word by (`meant`) stays whatever it passes.
void drop_misleading_rows(std::vector<Candidate>& rows) {
  // Ordered, so that which first spellings go does not depend on hashing.
  std::map<std::string_view, std::vector<std::size_t>> by_spelling;
  std::unordered_map<std::string_view, std::size_t> rows_of_word;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    by_spelling[rows[i].row.roman].push_back(i);
    ++rows_of_word[rows[i].row.target];
  }
  for (auto& [spelling, ids] : by_spelling) {
    std::stable_sort(ids.begin(), ids.end(), [&](std::size_t a, std::size_t b) {
      return rows[a].row.frequency > rows[b].row.frequency;
    });
  }
  for (const bool first_spellings : {false, true}) {
    for (const auto& [spelling, ids] : by_spelling) {
      if (ids.size() < 2) continue;
      const std::uint32_t top = rows[ids.front()].count;
      for (std::size_t k = 1; k < ids.size(); ++k) {
        Candidate& c = rows[ids[k]];
        if (!c.kept) continue;
        // Once first spellings may go, no row goes that is its word's last.
        const bool may_go =
            !c.meant && (first_spellings ? rows_of_word[c.row.target] > 1 : !c.first);
        if (c.count > top && may_go) {
          c.kept = false;
          --rows_of_word[c.row.target];
        }
      }
    }
  }
}

// A word with an obsolete letter gives way to every word without one that
// shares its spelling ("s" is ស, not ឝឝ).
void drop_obsolete_spellings(std::vector<Candidate>& rows) {
  std::unordered_set<std::string_view> everyday;
  for (const Candidate& c : rows) {
    if (c.kept && !has_obsolete_letter(c.row.target)) everyday.insert(c.row.roman);
  }
  for (Candidate& c : rows) {
    if (c.kept && has_obsolete_letter(c.row.target) && everyday.contains(c.row.roman)) {
      c.kept = false;
    }
  }
}

// A final r or l is said weakly or not at all, and chat leaves it out
// ("chho" for ឈរ): a spelling that is the word's usual one without it is
// one people mean the word by.
void mark_weak_finals_left_out(std::vector<Candidate>& rows, std::size_t word_begin) {
  if (word_begin == rows.size()) return;
  const std::string_view usual = rows[word_begin].row.roman;
  if (usual.size() < 3 || (usual.back() != 'r' && usual.back() != 'l')) return;
  const std::string_view without = usual.substr(0, usual.size() - 1);
  for (std::size_t i = word_begin + 1; i < rows.size(); ++i) {
    if (rows[i].row.roman == without) rows[i].meant = true;
  }
}

// A word's spellings, cheapest first: as many as its count buys, then every
// further one typed as often as a word seen kCommonSpellingFrequency times
// is typed its usual way.
std::vector<Spelling> spellings_of(std::string_view word, std::span<const std::string_view> parts,
                                   std::uint32_t count, const Pronunciations* heard) {
  const std::size_t wanted = spellings_for_count(count);
  std::vector<Spelling> spelt = spell_word(word, parts, wanted, heard);
  if (wanted >= kMaxSpellings || spelt.empty() ||
      spelling_frequency(count, 0) < kCommonSpellingFrequency) {
    return spelt;
  }
  std::unordered_set<std::string> have;
  for (const Spelling& s : spelt) have.insert(s.text);
  for (Spelling& s : spell_word(word, parts, kMaxSpellings, heard)) {
    if (spelling_frequency(count, s.cost) >= kCommonSpellingFrequency &&
        have.insert(s.text).second) {
      spelt.push_back(std::move(s));
    }
  }
  return spelt;
}

}  // namespace

std::vector<Entry> select_rows(std::span<const std::string> words, const StringCountMap& counts,
                               const Segmenter* compounds, const Pronunciations* heard) {
  std::vector<Candidate> all;
  all.reserve(words.size() * 2);
  std::unordered_set<std::string_view> seen;  // one set of rows per word
  for (const std::string& word : words) {
    if (!seen.insert(word).second) continue;
    auto it = counts.find(word);
    const std::uint32_t count = it == counts.end() ? 0 : it->second;
    std::vector<std::string_view> parts;
    if (compounds) parts = split_compound(*compounds, word);
    bool first = true;
    const std::size_t word_begin = all.size();
    for (Spelling& s : spellings_of(word, parts, count, heard)) {
      const std::uint32_t frequency = spelling_frequency(count, s.cost);
      all.push_back({{std::move(s.text), word, frequency, "km"}, std::max<std::uint32_t>(count, 1),
                     first});
      first = false;
    }
    mark_weak_finals_left_out(all, word_begin);
  }
  drop_misleading_rows(all);
  drop_obsolete_spellings(all);
  std::vector<Entry> rows;
  rows.reserve(all.size());
  for (Candidate& c : all) {
    if (c.kept) rows.push_back(std::move(c.row));
  }
  std::sort(rows.begin(), rows.end(), row_before);
  return rows;
}

bool row_before(const Entry& a, const Entry& b) {
  if (a.frequency != b.frequency) return a.frequency > b.frequency;
  if (a.roman != b.roman) return a.roman < b.roman;
  return a.target < b.target;
}

void merge_new_rows(std::vector<Entry>& rows, std::size_t first_new) {
  const auto middle = rows.begin() + static_cast<std::ptrdiff_t>(std::min(first_new, rows.size()));
  std::sort(middle, rows.end(), row_before);
  std::inplace_merge(rows.begin(), middle, rows.end(), row_before);
}

}  // namespace vanterol_lexicon
