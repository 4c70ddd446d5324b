// Forms of the span similarities over texts already split into chars or
// grams, so that one span's variants are decoded once for all its entries.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/decoder/weighted_span/span_scoring.h"

namespace vanterol_core::decoder::weighted_span::detail {

// `a` and `b` are the texts' char_ngrams, each sorted bytewise.
double gram_similarity_sorted(const std::vector<std::string>& a, const std::vector<std::string>& b,
                              std::string_view text_a, std::string_view text_b);

std::vector<std::string> sorted_grams(std::string_view text);

// gap_cost, for the loops that fill a text's costs.
inline double gap_cost_at(std::u32string_view text, std::size_t pos) {
  if (pos >= 1 && text[pos] == text[pos - 1]) return 0.12;
  if (is_roman_vowel(text[pos])) return 0.58;
  return 0.88;
}

// gap_cost at every position of `chars`.
std::vector<double> gap_costs(std::u32string_view chars);

// edit_similarity over texts already split into chars, given their
// gap_costs.
double edit_similarity_costed(std::u32string_view key, std::span<const double> key_gaps,
                              std::u32string_view variant, std::span<const double> variant_gaps);

// The substitution costs of the letters a to z against each char of a
// variant, into `out` (26 x the variant's length): letter c's costs start at
// c x the variant's length.
inline constexpr std::size_t kProfileLetters = 26;
void substitution_profile(std::u32string_view variant, std::span<double> out);

// For each position of a text, the least of its gap costs from there on,
// shaded down a millionth so that it stays below any sum of such costs the
// edit table adds in floating point.
std::vector<double> least_gaps_from(std::span<const double> gaps);

// edit_similarity_costed, given the texts' least_gaps_from (or empty ones)
// and the variant's substitution_profile (or an empty one), or nothing when
// the pair's similarity is surely at most `floor` or below `needed`: the
// search stops at the first row whose cells, each with the least cost of
// the gaps still needed from it, already bound it so.
std::optional<double> edit_similarity_beyond(
    std::u32string_view key, std::span<const double> key_gaps, std::span<const double> key_rest,
    std::u32string_view variant, std::span<const double> variant_gaps,
    std::span<const double> variant_rest, std::span<const double> profile, double floor,
    double needed);

// A text as the edit table reads it: its chars, each char's gap_cost and
// the least gap cost from each char on (least_gaps_from).
struct CostedText {
  std::u32string_view chars;
  std::span<const double> gaps;
  std::span<const double> rests;
};

// edit_similarity_beyond for one variant against several keys in turn,
// keeping the table's rows: a key that begins with the same chars as the one
// before starts from the rows already computed for them. Call begin_variant
// before the first key of each variant; each key's chars must live until the
// next key's call or the next begin_variant.
class EditRows {
 public:
  void begin_variant(std::u32string_view variant);
  std::optional<double> similarity_beyond(const CostedText& key, const CostedText& variant,
                                          std::span<const double> profile, double floor,
                                          double needed);

 private:
  std::vector<double> cells_;
  std::vector<double> costs_;
  std::u32string_view key_;  // the previous key; its rows up to `rows_` are kept
  std::size_t rows_ = 0;     // never above key_.size()
  std::size_t variant_size_ = 0;
};

// A gram of at most 8 bytes as an integer: its bytes under a leading 1 bit,
// or, for 8 bytes (two 4-byte chars), its bytes alone, which then begin
// with a byte of at least 2 and so are above every shorter gram's value.
// Equal grams are equal and unequal ones differ, so multisets of them
// intersect as the texts do.
using PackedGram = std::uint64_t;

// The text's char_ngrams packed and sorted into `out`, which has room for
// text.size() of them (no text has more grams than bytes); how many, or
// nothing (and `out` unusable) when a gram cannot be packed, which two
// chars never are.
std::optional<std::size_t> packed_grams(std::string_view text, PackedGram* out);
bool packed_grams(std::string_view text, std::vector<PackedGram>& out);

// packed_grams in the text's own order, unsorted.
std::optional<std::size_t> packed_grams_unsorted(std::string_view text, PackedGram* out);

// gram_similarity_sorted over packed grams.
double gram_similarity_packed(std::span<const PackedGram> a, std::span<const PackedGram> b,
                              std::string_view text_a, std::string_view text_b);

// The gram multisets of a few texts (a span's variants) in one hash table,
// each gram with its count in each text, so that a text's grams in common
// with every one of them are counted in one pass over its grams, unsorted.
class GramTable {
 public:
  static constexpr std::size_t kTexts = 8;
  static constexpr std::size_t kMostGrams = 255;

  // Takes the texts' packed grams; false, and the table unusable, when they
  // are more than kTexts texts or more than kMostGrams grams in all.
  bool build(std::span<const std::span<const PackedGram>> texts);
  bool usable() const { return usable_; }
  void disable() { usable_ = false; }

  // For each text i of the table, into common[i], the size of the
  // intersection of its grams with `grams`.
  void count_common(std::span<const PackedGram> grams, std::span<std::size_t, kTexts> common);

 private:
  // Counts, remainders and sums per text, one byte each in a word.
  struct Slot {
    PackedGram gram = 0;  // 0 for a free slot: no packed gram is 0
    std::uint64_t counts = 0;
    std::uint64_t left = 0;  // counts not yet met by the current text's grams
    std::uint32_t stamp = 0;  // `left` is for the text of this stamp
  };
  std::size_t slot_of(PackedGram gram) const;

  std::vector<Slot> slots_;
  std::size_t shift_ = 64;
  std::uint32_t stamp_ = 0;
  bool usable_ = false;
};

}  // namespace vanterol_core::decoder::weighted_span::detail
