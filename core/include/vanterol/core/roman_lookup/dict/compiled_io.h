// The compiled lexicon ("RLX2", older "RLX1"), the corpus statistics ("KPS1")
// and the next-word statistics ("NWS1"): their records, readers and writers.
//
// All three share one encoding: u32 little-endian integers and UTF-8 strings
// ended by a zero byte. The readers own their results and keep no reference
// into the input; they stop at the first fault with a fixed parse message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/dict/lexicon_error.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup {

using vanterol_support::Bytes;

// One lexicon record.
struct Entry {
  std::string roman;
  std::string target;
  std::uint32_t frequency = 1;
  std::string frequency_lang;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Hashes that also accept views, so lookups need not build a std::string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

using StringPair = std::pair<std::string, std::string>;
using StringViewPair = std::pair<std::string_view, std::string_view>;

struct StringPairHash {
  using is_transparent = void;
  std::size_t operator()(const StringPair& p) const noexcept { return hash(p.first, p.second); }
  std::size_t operator()(const StringViewPair& p) const noexcept { return hash(p.first, p.second); }

 private:
  static std::size_t hash(std::string_view a, std::string_view b) noexcept {
    const std::size_t h = std::hash<std::string_view>{}(a);
    return h ^ (std::hash<std::string_view>{}(b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct StringPairEqual {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return std::string_view(a.first) == std::string_view(b.first) &&
           std::string_view(a.second) == std::string_view(b.second);
  }
};

// Iteration order of these maps is unspecified: sort before anything whose
// result must not depend on it.
using StringCountMap = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;
using PairCountMap = std::unordered_map<StringPair, std::uint32_t, StringPairHash, StringPairEqual>;

// A word's most frequent part-of-speech tag and that tag's count.
struct DominantTag {
  std::string tag;
  std::uint32_t count = 0;

  friend bool operator==(const DominantTag&, const DominantTag&) = default;
};

using DominantTagMap = std::unordered_map<std::string, DominantTag, StringHash, std::equal_to<>>;

// Word, surface-form and part-of-speech counts of a tagged corpus.
struct CorpusStats {
  StringCountMap word_unigrams;
  PairCountMap word_bigrams;
  StringCountMap surface_unigrams;
  StringCountMap tag_unigrams;
  PairCountMap tag_bigrams;
  DominantTagMap dominant_tags;

  // The built-in corpus statistics (defined with the embedded data).
  static LexiconResult<CorpusStats> from_default_data();

  // The word's dominant tag; the view lives as long as these statistics.
  std::optional<std::string_view> dominant_tag(std::string_view word) const;

  friend bool operator==(const CorpusStats&, const CorpusStats&) = default;
};

// (word, count); lists of these are ordered by count, highest first, then by
// word bytes ascending.
using WordCount = std::pair<std::string, std::uint32_t>;

struct NextWordStats {
  // How often each word occurs as a context.
  StringCountMap context_counts;
  // Previous word -> its followers, each next word once.
  std::unordered_map<std::string, std::vector<WordCount>, StringHash, std::equal_to<>> followers;
  // Every entry of `context_counts`.
  std::vector<WordCount> ranked_contexts;

  // The built-in next-word statistics (defined with the embedded data).
  static LexiconResult<NextWordStats> from_default_data();

  friend bool operator==(const NextWordStats&, const NextWordStats&) = default;
};

// Readers.
LexiconResult<std::vector<Entry>> parse_compiled_lexicon(Bytes bytes);
// The roman key of every record, in record order, as views into `bytes`,
// after the same checks as parse_compiled_lexicon (the same first error): for
// a caller that needs the keys but not owned rows.
LexiconResult<std::vector<std::string_view>> compiled_lexicon_roman_keys(Bytes bytes);
LexiconResult<CorpusStats> parse_compiled_khpos_stats(Bytes bytes);
LexiconResult<NextWordStats> parse_compiled_next_word_stats(Bytes bytes);

// The statistics readers' shared steps: each reads at `pos` and, on success,
// moves `pos` past what it read.
LexiconResult<std::string> read_nul_terminated_str(Bytes bytes, std::size_t& pos);
LexiconResult<StringCountMap> read_string_count_map(Bytes bytes, std::size_t& pos);
LexiconResult<PairCountMap> read_pair_count_map(Bytes bytes, std::size_t& pos);

// Writers. Maps are written sorted by key bytes so that the same content
// always gives the same blob. They fail on text the format cannot carry (a
// zero byte or invalid UTF-8) and on more than 2^32 - 1 records.
LexiconResult<std::vector<std::uint8_t>> write_compiled_lexicon(std::span<const Entry> entries);
LexiconResult<std::vector<std::uint8_t>> write_khpos_stats(const CorpusStats& stats);
LexiconResult<std::vector<std::uint8_t>> write_next_word_stats(const StringCountMap& context_counts,
                                                               const PairCountMap& pairs);

}  // namespace vanterol_core::roman_lookup
