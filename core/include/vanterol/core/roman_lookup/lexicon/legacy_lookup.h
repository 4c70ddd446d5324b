// Pieces of the legacy lookup (LegacyData::suggest_with_limit): the ranking
// record kept per candidate, the candidate order, and the fixed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/lexicon/types.h"

namespace vanterol_core::roman_lookup {

// What one lookup knows about a candidate when it ranks it.
struct CandidateMeta {
  // The roman key that produced it normalises to the input's key (always
  // true for starter letters).
  bool exact = false;
  std::uint32_t frequency = 1;   // target frequency of the candidate
  std::size_t target_chars = 0;  // characters of the candidate
  std::size_t roman_chars = 0;   // characters of the roman key that produced it
  std::size_t order = 0;         // production number within the lookup

  friend bool operator==(const CandidateMeta&, const CandidateMeta&) = default;
};

// The candidates of one lookup in production order, each with its meta. The
// texts point into the lexicon model or the fixed tables, so a list lives no
// longer than its model. A lookup lists a few dozen texts at most, which is
// faster to scan than to hash.
using CandidateList = std::vector<std::pair<std::string_view, CandidateMeta>>;

// Candidate order: exact first; among exact ones higher frequency, then fewer
// target characters, then fewer roman characters; among the others fewer
// target characters, then fewer roman characters, then higher frequency;
// finally the earlier production. True when `a` comes strictly first.
bool candidate_comes_first(const CandidateMeta& a, const CandidateMeta& b);

// The meta listed for `text`, or null.
CandidateMeta* listed_meta(CandidateList& list, std::string_view text);

// Records `meta` for `text`, whose listed meta is `listed` (null when it is
// new): a new text is appended; a listed one keeps its place and takes
// `meta` only when `meta` comes strictly first.
void push_candidate(CandidateList& list, CandidateMeta* listed, std::string_view text,
                    const CandidateMeta& meta);

// The answer to a lone period: Khmer khan, bariyoosan, ".", "?", "!", "…".
std::span<const std::string_view> lone_period_candidates();

struct KeycapRow {
  char input;  // one ASCII character
  std::string_view result;
};
// What a lone keycap character (digits and the symbols on their keys) gives.
std::span<const KeycapRow> keycap_table();
std::optional<std::string_view> keycap_result(char input);

// A romanisation of a bare Khmer consonant or independent vowel. Some roman
// texts occur twice ("n", "l"), and some Khmer texts have two romanisations.
struct StarterLetter {
  std::string_view roman;
  std::string_view khmer;
};
// The starter letters, in their fixed order; also read by the next-word and
// starter suggestions.
std::span<const StarterLetter> starter_letters();

}  // namespace vanterol_core::roman_lookup
