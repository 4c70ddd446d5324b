// Records of the lexicon model: the ranked lexicon that the weighted span
// decoder retrieves from, and the map types shared by the model's tables.
//
// Field order is the serialised order of the shared-data cache; keep it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

namespace vanterol_core::roman_lookup {

// Text-keyed hash maps searched with std::string_view keys. Nothing may depend
// on their iteration order: sort before anything whose result must be stable.
template <typename V>
using TextKeyedMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using TextListMap = TextKeyedMap<std::vector<std::string>>;
using TextToTextMap = TextKeyedMap<std::string>;
// Key to ranked entry ids (positions in RankedLexicon::entries), ascending.
using EntryIdListMap = TextKeyedMap<std::vector<std::size_t>>;

// One ranked lexicon entry: a lexicon row whose normalised key is not empty.
struct RankedLexiconEntry {
  std::string target;
  std::string canonical_roman;  // the row's roman key as written
  std::string normalized_key;   // normalize(canonical_roman); never empty
  // The row's search variants other than its normalised key, in variant
  // order ("sk:" skeleton keys included).
  std::vector<std::string> alias_keys;
  std::uint32_t frequency = 1;  // at least 1
  std::string frequency_lang;
  // Dominant part-of-speech tags of the target's first and last words.
  std::optional<std::string> first_tag;
  std::optional<std::string> last_tag;

  friend bool operator==(const RankedLexiconEntry&, const RankedLexiconEntry&) = default;
};

// The in-memory ranked lexicon of a model built without a dictionary image;
// every field is empty in a model built with one (the image holds the twins).
struct RankedLexicon {
  std::vector<RankedLexiconEntry> entries;
  EntryIdListMap exact_keys;  // normalised key -> ids
  EntryIdListMap alias_keys;  // alias key -> ids
  EntryIdListMap gram_keys;   // two-character gram -> ids, one per occurrence
  StringCountMap word_unigrams;  // words of the lexicon's targets
  PairCountMap word_bigrams;     // adjacent word pairs of the targets
  StringCountMap corpus_word_unigrams;
  PairCountMap corpus_word_bigrams;
  StringCountMap corpus_surface_unigrams;
  StringCountMap tag_unigrams;
  PairCountMap tag_bigrams;

  friend bool operator==(const RankedLexicon&, const RankedLexicon&) = default;
};

}  // namespace vanterol_core::roman_lookup
