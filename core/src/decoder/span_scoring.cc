/*
 * Measures how alike two romanised spellings are, bounds score terms, and ranks span candidates.
 * The edit similarity decodes both texts to chars and runs a weighted edit distance priced by
 * substitution_cost and gap_cost; the gram similarity counts shared n-grams by merging sorted
 * lists. Nothing is kept between calls, so each result depends on the arguments alone.
 */
#include "vanterol/core/decoder/span_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "span_scoring_internal.h"
#include "span_text.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder {

std::int32_t round_score_term(double value) {
  // NaN passes neither range test below, and casting it or an out-of-range double to an integer is
  // undefined, so NaN becomes 0 and the rest, infinities included, saturates.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

std::uint16_t clamp_bps(std::int64_t score) {
  // Clamping must come before the narrowing cast: 70000 gives 10000, whereas a bare cast would
  // wrap it to 4464.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(score, 0, 10000));
}

namespace {

bool is_pair(char32_t x, char32_t y, char32_t a, char32_t b) {
  return (x == a && y == b) || (x == b && y == a);
}

bool is_hrs(char32_t c) { return c == U'h' || c == U'r' || c == U's'; }

}  // namespace

double substitution_cost(char32_t x, char32_t y) {
  if (x == y) return 0.0;
  if (is_roman_vowel(x) && is_roman_vowel(y)) return 0.32;
  if (is_pair(x, y, U'b', U'p') || is_pair(x, y, U'd', U't') || is_pair(x, y, U'g', U'k') ||
      is_pair(x, y, U'm', U'n')) {
    return 0.24;
  }
  if (is_hrs(x) && is_hrs(y)) return 0.28;
  return 1.0;
}

double gap_cost(std::u32string_view text, std::size_t pos) {
  // The repeat test comes before the vowel test, so the second a of "aa" costs 0.12, not 0.58. The
  // caller must keep pos below text.size().
  if (pos >= 1 && text[pos] == text[pos - 1]) return 0.12;
  if (is_roman_vowel(text[pos])) return 0.58;
  return 0.88;
}

namespace detail {

double edit_similarity_chars(std::u32string_view k, std::u32string_view v) {
  const std::size_t n = k.size();
  const std::size_t m = v.size();
  if (n == 0 && m == 0) return 1.0;

  // Rows are key chars, columns variant chars; two rows suffice.
  constexpr std::size_t kInline = 64;
  double inline_rows[2][kInline + 1];
  std::vector<double> heap_rows;
  double* prev = inline_rows[0];
  double* cur = inline_rows[1];
  // Up to 64 variant chars fit the stack rows; beyond that one buffer holds both rows of m + 1
  // cells, and it must not be resized while prev and cur point into it.
  if (m > kInline) {
    heap_rows.resize(2 * (m + 1));
    prev = heap_rows.data();
    cur = heap_rows.data() + m + 1;
  }
  // Border cells cost a full 1.0 per char, so an empty text against a non-empty one scores 0.
  for (std::size_t j = 0; j <= m; ++j) prev[j] = static_cast<double>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = static_cast<double>(i);
    const char32_t key_char = k[i - 1];
    const double key_gap = gap_cost(k, i - 1);
    for (std::size_t j = 1; j <= m; ++j) {
      const double diagonal = prev[j - 1] + substitution_cost(key_char, v[j - 1]);
      const double key_alone = prev[j] + gap_cost(v, j - 1);
      const double variant_alone = cur[j - 1] + key_gap;
      cur[j] = std::min({diagonal, key_alone, variant_alone});
    }
    std::swap(prev, cur);
  }
  // After the last swap prev holds the final row. For "kat" and "kad" the distance is 0.24 (t for
  // d), giving 1 - 0.24 / 3 = 0.92.
  const double longest = static_cast<double>(std::max({n, m, std::size_t{1}}));
  return std::clamp(1.0 - prev[m] / longest, 0.0, 1.0);
}

std::vector<std::string> sorted_grams(std::string_view text) {
  std::vector<std::string> grams = roman_lookup::normalization::char_ngrams(text);
  std::sort(grams.begin(), grams.end());
  return grams;
}

double gram_similarity_sorted(const std::vector<std::string>& a, const std::vector<std::string>& b,
                              std::string_view text_a, std::string_view text_b) {
  // Without grams on one side only equal texts count as alike; this also keeps the divisor below
  // above zero.
  if (a.empty() || b.empty()) return text_a == text_b ? 1.0 : 0.0;
  // Multiset intersection by merging the sorted lists.
  std::size_t common = 0;
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() && ib != b.end()) {
    if (*ia < *ib) {
      ++ia;
    } else if (*ib < *ia) {
      ++ib;
    } else {
      // Each gram is paired once, so duplicates count only as often as both lists have them: {aa,
      // ab} and {ab, ab} share one, giving 2 * 1 / 4 = 0.5.
      ++common;
      ++ia;
      ++ib;
    }
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size());
}

}  // namespace detail

double edit_similarity(std::string_view key, std::string_view variant) {
  return detail::edit_similarity_chars(detail::chars_of(key), detail::chars_of(variant));
}

double gram_similarity(std::string_view a, std::string_view b) {
  return detail::gram_similarity_sorted(detail::sorted_grams(a), detail::sorted_grams(b), a, b);
}

std::string onset_key(std::string_view key) {
  std::string out;
  std::size_t pos = 0;
  // The limit counts bytes and is tested before each append, so a multi-byte char is never split
  // but may take the result past three. A key that opens with a vowel gives an empty string.
  while (pos < key.size() && out.size() < 3) {
    const std::size_t begin = pos;
    const auto c = vanterol_support::decode_one(key, pos);
    if (!c) {
      ++pos;  // an invalid byte is taken as a char of its own
    } else if (is_roman_vowel(*c)) {
      break;
    }
    out.append(key.substr(begin, pos - begin));
  }
  return out;
}

std::strong_ordering total_order(double a, double b) {
  auto key = [](double x) {
    // For a negative value the shifts make a mask of every bit but the sign, for others zero. So
    // -0.0 maps to -1 and sorts just before +0.0 at 0, and NaNs get a fixed place too.
    auto bits = std::bit_cast<std::int64_t>(x);
    // Negative values order by their magnitude reversed.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) <=> key(b);
}

std::weak_ordering compare_span_candidates(const SpanCandidate& a, const SpanCandidate& b) {
  if (a.score != b.score)
    return a.score > b.score ? std::weak_ordering::less : std::weak_ordering::greater;
  if (a.width() != b.width()) {
    return a.width() > b.width() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // The arguments are swapped to put the higher similarity first; a plain < would leave NaN
  // unordered and break sorting.
  if (const auto s = total_order(b.similarity, a.similarity); s != 0) return s;
  if (const auto c = a.canonical_roman <=> b.canonical_roman; c != 0) return c;
  return a.text <=> b.text;
}

}  // namespace vanterol_core::decoder
