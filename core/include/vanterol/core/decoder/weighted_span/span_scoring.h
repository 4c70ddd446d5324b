// Scored span readings and the pure pieces of span scoring: the rounding of
// floating score terms, the weighted roman edit similarity, the bigram
// overlap, the onset key and the order of span candidates.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vanterol_core::decoder::weighted_span {

// One scored reading of one input span. Positions count characters of the
// analysed (normalised) input.
struct SpanCandidate {
  std::string roman;            // the span's text as the caller passed it
  std::string text;             // Khmer output
  std::string canonical_roman;  // the entry's roman key (or the proposal's)
  std::optional<std::string> first_tag;
  std::optional<std::string> last_tag;
  std::size_t start = 0;
  std::size_t end = 0;
  double similarity = 0.0;  // 0..1
  std::int32_t score = 0;
  std::uint16_t confidence_bps = 0;  // score clamped to 0..10000
  bool from_model = false;
  bool lexicon_verified = true;

  std::size_t width() const { return end > start ? end - start : 0; }

  friend bool operator==(const SpanCandidate&, const SpanCandidate&) = default;
};

// A floating score term: nearest whole number, halves away from zero, clamped
// into the signed 32-bit range; NaN gives 0.
std::int32_t round_score_term(double value);

// Signed 32-bit arithmetic that wraps instead of overflowing.
inline std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// `score` clamped to 0..10000.
std::uint16_t clamp_bps(std::int64_t score);

// a e i o u y, lower case only.
constexpr bool is_roman_vowel(char32_t c) {
  return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'y';
}

// Cost of reading variant char `y` where the entry key has `x`.
double substitution_cost(char32_t x, char32_t y);

// Cost of a char of `text` at `pos` that has no partner on the other side.
double gap_cost(std::u32string_view text, std::size_t pos);

// 1 - (weighted edit distance / longer length), clamped to 0..1. The costs
// are asymmetric: a step that consumes a key char alone is charged with the
// gap cost of the variant char of the current column, and vice versa.
double edit_similarity(std::string_view key, std::string_view variant);

// Dice overlap of the two texts' character bigrams, counted as multisets.
double gram_similarity(std::string_view a, std::string_view b);

// The consonant onset of a key: chars up to the first vowel, stopping once
// the result holds 3 or more bytes.
std::string onset_key(std::string_view key);

// IEEE 754 totalOrder of two doubles.
std::strong_ordering total_order(double a, double b);

// less means `a` comes first: higher score, wider, higher similarity,
// smaller canonical roman, smaller text.
std::weak_ordering compare_span_candidates(const SpanCandidate& a, const SpanCandidate& b);

inline bool span_candidate_before(const SpanCandidate& a, const SpanCandidate& b) {
  return compare_span_candidates(a, b) < 0;
}

}  // namespace vanterol_core::decoder::weighted_span
