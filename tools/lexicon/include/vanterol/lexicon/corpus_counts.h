// Statistics of the segmented text sample: word pairs for the corpus
// statistics and (previous, next) pairs for next-word suggestions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/lexicon/segmenter.h"

namespace vanterol_lexicon {

using vanterol_core::roman_lookup::CorpusStats;
using vanterol_core::roman_lookup::PairCountMap;
using vanterol_core::roman_lookup::StringCountMap;

// Stand-ins for what is not a dictionary word, as previous words.
inline constexpr std::string_view kLineStart = "<s>";
inline constexpr std::string_view kNumberToken = "<num>";
inline constexpr std::string_view kOtherToken = "<oth>";
inline constexpr std::string_view kUnknownToken = "<unk>";

struct NextWordCounts {
  StringCountMap contexts;  // previous token -> how often a word followed it
  PairCountMap pairs;       // (previous token, next word) -> count
};

// Word and surface unigrams from the corpus counts, word bigrams from the
// segmented lines (pairs seen fewer than `min_bigram_count` times dropped);
// no part-of-speech data.
CorpusStats build_corpus_stats(const StringCountMap& counts,
                               std::span<const std::vector<Token>> lines,
                               std::uint32_t min_bigram_count);

// Every word of a segmented line follows a context: "<s>" at the start of a
// line or sentence, the previous word, or "<num>", "<oth>", "<unk>" after a
// number, other-script text or unknown Khmer. Punctuation leaves no context.
// Pairs seen fewer than `min_pair_count` times are dropped; the context
// counts keep every occurrence.
NextWordCounts build_next_word_counts(std::span<const std::vector<Token>> lines,
                                      std::uint32_t min_pair_count);

}  // namespace vanterol_lexicon
