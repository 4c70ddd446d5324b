#include "vanterol/core/decoder/weighted_span/span_scoring.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "span_scoring_internal.h"
#include "span_text.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder::weighted_span {

std::int32_t round_score_term(double value) {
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
  return detail::gap_cost_at(text, pos);
}

namespace detail {

namespace {

// Char classes of substitution_cost for ASCII: a vowel, one of h r s, or a
// pair number (b/p 1, d/t 2, g/k 3, m/n 4) in the high bits. The classes are
// disjoint, and every other char costs 1.0 against any char but itself.
constexpr std::uint8_t kVowelClass = 1;
constexpr std::uint8_t kHrsClass = 2;

constexpr std::array<std::uint8_t, 128> substitution_classes() {
  std::array<std::uint8_t, 128> out{};
  for (char c : {'a', 'e', 'i', 'o', 'u', 'y'}) out[static_cast<std::size_t>(c)] = kVowelClass;
  for (char c : {'h', 'r', 's'}) out[static_cast<std::size_t>(c)] = kHrsClass;
  const char pairs[4][2] = {{'b', 'p'}, {'d', 't'}, {'g', 'k'}, {'m', 'n'}};
  for (std::uint8_t k = 0; k < 4; ++k) {
    for (char c : pairs[k]) out[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((k + 1) << 4);
  }
  return out;
}
constexpr std::array<std::uint8_t, 128> kSubstitutionClasses = substitution_classes();

[[gnu::always_inline]] inline double substitution_cost_fast(char32_t x, char32_t y) {
  if (x == y) return 0.0;
  if (x >= 128 || y >= 128) return substitution_cost(x, y);
  const std::uint8_t cx = kSubstitutionClasses[x];
  const std::uint8_t cy = kSubstitutionClasses[y];
  if (cx != cy) return 1.0;
  if (cx == kVowelClass) return 0.32;
  if (cx == kHrsClass) return 0.28;
  return cx == 0 ? 1.0 : 0.24;
}

}  // namespace

std::vector<double> gap_costs(std::u32string_view chars) {
  std::vector<double> out(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) out[i] = gap_cost(chars, i);
  return out;
}

namespace {

// The least cost of the gaps still needed from each cell of row i to the
// last cell, when one text has more chars left than the other, is added to
// the cell: every path to the last cell crosses every row, no cost is
// negative and rounding is monotone, so the least of these sums over a row
// bounds the final cost from below. Cell j has left_over + j more key chars
// than variant chars ahead (left_over = n - i - m): below `split` fewer
// (each variant char left alone costs at least key_rest[i]), from it on at
// least as many (each key char left alone costs at least variant_rest[j - 1],
// variant_rest[0] in column 0; none when equal).
struct GapsAhead {
  std::ptrdiff_t left_over;
  std::size_t split;
  double key_rest;  // key_rest[i]
};

GapsAhead gaps_ahead(std::size_t n, std::size_t i, std::size_t m,
                     std::span<const double> key_rest) {
  const auto left_over = static_cast<std::ptrdiff_t>(n - i) - static_cast<std::ptrdiff_t>(m);
  const std::size_t split =
      left_over >= 0 ? 1 : std::min(m + 1, static_cast<std::size_t>(-left_over));
  return GapsAhead{left_over, split, key_rest[i]};
}

double column_zero_bound(double cell, const GapsAhead& ahead,
                         std::span<const double> variant_rest) {
  if (ahead.left_over > 0) return cell + static_cast<double>(ahead.left_over) * variant_rest[0];
  if (ahead.left_over < 0) return cell + static_cast<double>(-ahead.left_over) * ahead.key_rest;
  return cell;
}

// The bound of a row already in the table.
double row_bound(const double* cur, std::size_t m, const GapsAhead& ahead,
                 std::span<const double> variant_rest) {
  double bound = column_zero_bound(cur[0], ahead, variant_rest);
  double fewer = static_cast<double>(-ahead.left_over - 1);
  for (std::size_t j = 1; j < ahead.split; ++j, fewer -= 1.0) {
    bound = std::min(bound, cur[j] + fewer * ahead.key_rest);
  }
  double more = static_cast<double>(ahead.left_over + static_cast<std::ptrdiff_t>(ahead.split));
  for (std::size_t j = ahead.split; j <= m; ++j, more += 1.0) {
    bound = std::min(bound, cur[j] + more * variant_rest[j - 1]);
  }
  return bound;
}

// One row of the table.
struct RowInputs {
  const double* prev;
  const double* costs;  // substitution costs of the row's key char
  const double* variant_gaps;
  double key_gap;
};

[[gnu::always_inline]] inline double next_cell(const RowInputs& in, double* cur, std::size_t j) {
  const double diagonal = in.prev[j - 1] + in.costs[j - 1];
  const double key_alone = in.prev[j] + in.variant_gaps[j - 1];
  const double variant_alone = cur[j - 1] + in.key_gap;
  cur[j] = std::min({diagonal, key_alone, variant_alone});
  return cur[j];
}

// Fills row i and returns its smallest cell.
double fill_row(const RowInputs& in, double* cur, std::size_t i, std::size_t m) {
  cur[0] = static_cast<double>(i);
  double smallest = cur[0];
  for (std::size_t j = 1; j <= m; ++j) smallest = std::min(smallest, next_cell(in, cur, j));
  return smallest;
}

// Fills row i and returns its row_bound, worked out cell by cell as the row
// is filled.
[[gnu::always_inline]] inline double fill_row_bounded(const RowInputs& in, double* cur,
                                                      std::size_t i, std::size_t m,
                                                      const GapsAhead& ahead,
                                                      std::span<const double> variant_rest) {
  cur[0] = static_cast<double>(i);
  double bound = column_zero_bound(cur[0], ahead, variant_rest);
  double fewer = static_cast<double>(-ahead.left_over - 1);
  for (std::size_t j = 1; j < ahead.split; ++j, fewer -= 1.0) {
    bound = std::min(bound, next_cell(in, cur, j) + fewer * ahead.key_rest);
  }
  double more = static_cast<double>(ahead.left_over + static_cast<std::ptrdiff_t>(ahead.split));
  for (std::size_t j = ahead.split; j <= m; ++j, more += 1.0) {
    bound = std::min(bound, next_cell(in, cur, j) + more * variant_rest[j - 1]);
  }
  return bound;
}

// The least final cost of any path, from the lengths alone: the gaps of
// the chars one text has beyond the other (row 0's bound, at its first
// cell).
double length_bound(std::size_t n, std::size_t m, std::span<const double> key_rest,
                    std::span<const double> variant_rest) {
  if (n > m) return static_cast<double>(n - m) * variant_rest[0];
  if (m > n) return static_cast<double>(m - n) * key_rest[0];
  return 0.0;
}

// The weighted edit table row by row (rows are key chars, columns variant
// chars), into `cells`, (n + 1) x (m + 1) of them, of which the rows up to
// `first` already hold this key's prefix (row 0 is written when `first` is
// 0). On return `done` is the last row written. `costs` has room for m
// values; `profile` holds the variant's substitution costs against the
// letters a to z, or is empty. Given both texts' least gaps from each
// position on, `stop` sees a lower bound of the final cost as a similarity
// (the final similarity is at most that) and may end the search without a
// result: before any row, then after each row but the last.
template <typename Stop>
std::optional<double> edit_table(std::u32string_view k, std::span<const double> key_gaps,
                                 std::span<const double> key_rest, std::u32string_view v,
                                 std::span<const double> variant_gaps,
                                 std::span<const double> variant_rest,
                                 std::span<const double> profile, const Stop& stop, double* cells,
                                 double* costs, std::size_t first, std::size_t& done) {
  const std::size_t n = k.size();
  const std::size_t m = v.size();
  done = 0;
  if (n == 0 && m == 0) return 1.0;
  const std::size_t width = m + 1;
  const bool profiled = profile.size() == kProfileLetters * m;
  const bool ahead = n > 0 && m > 0 && key_rest.size() == n && variant_rest.size() == m;
  const double longest = static_cast<double>(std::max({n, m, std::size_t{1}}));
  auto stops = [&](double cost) { return stop(std::clamp(1.0 - cost / longest, 0.0, 1.0)); };
  if (ahead && stops(length_bound(n, m, key_rest, variant_rest))) return std::nullopt;
  if (first == 0) {
    for (std::size_t j = 0; j <= m; ++j) cells[j] = static_cast<double>(j);
  }
  first = std::min(first, n);
  done = first;
  if (first > 0 && first < n) {
    const double* row = cells + first * width;
    const double bound = ahead ? row_bound(row, m, gaps_ahead(n, first, m, key_rest), variant_rest)
                               : *std::min_element(row, row + width);
    if (stops(bound)) return std::nullopt;
  }
  for (std::size_t i = first + 1; i <= n; ++i) {
    const char32_t key_char = k[i - 1];
    const double* row = costs;
    if (profiled && key_char >= U'a' && key_char <= U'z') {
      row = profile.data() + static_cast<std::size_t>(key_char - U'a') * m;
    } else {
      for (std::size_t j = 0; j < m; ++j) costs[j] = substitution_cost_fast(key_char, v[j]);
    }
    const RowInputs in{cells + (i - 1) * width, row, variant_gaps.data(), key_gaps[i - 1]};
    double* cur = cells + i * width;
    done = i;
    if (i == n) {
      fill_row(in, cur, i, m);
    } else if (ahead) {
      if (stops(fill_row_bounded(in, cur, i, m, gaps_ahead(n, i, m, key_rest), variant_rest))) {
        return std::nullopt;
      }
    } else if (stops(fill_row(in, cur, i, m))) {
      return std::nullopt;
    }
  }
  return std::clamp(1.0 - cells[n * width + m] / longest, 0.0, 1.0);
}

// edit_table over a fresh table of its own.
template <typename Stop>
std::optional<double> edit_table_alone(std::u32string_view k, std::span<const double> key_gaps,
                                       std::span<const double> key_rest, std::u32string_view v,
                                       std::span<const double> variant_gaps,
                                       std::span<const double> variant_rest,
                                       std::span<const double> profile, const Stop& stop) {
  constexpr std::size_t kInlineCells = 256;
  constexpr std::size_t kInlineCosts = 64;
  const std::size_t size = (k.size() + 1) * (v.size() + 1);
  double inline_cells[kInlineCells];
  double inline_costs[kInlineCosts];
  std::vector<double> heap;
  double* cells = inline_cells;
  double* costs = inline_costs;
  if (size > kInlineCells || v.size() > kInlineCosts) {
    heap.resize(size + v.size());
    cells = heap.data();
    costs = heap.data() + size;
  }
  std::size_t done = 0;
  return edit_table(k, key_gaps, key_rest, v, variant_gaps, variant_rest, profile, stop, cells,
                    costs, 0, done);
}

}  // namespace

std::vector<double> least_gaps_from(std::span<const double> gaps) {
  std::vector<double> out(gaps.size());
  double least = 1.0;
  for (std::size_t i = gaps.size(); i-- > 0;) {
    least = std::min(least, gaps[i]);
    out[i] = least * (1.0 - 1e-6);
  }
  return out;
}

namespace {

// substitution_cost of each letter a to z against each ASCII char: a
// variant's profile column is read from here, not worked out cell by cell.
struct LetterCosts {
  std::array<std::array<double, kProfileLetters>, 128> against{};
  LetterCosts() {
    for (std::size_t y = 0; y < 128; ++y) {
      for (std::size_t c = 0; c < kProfileLetters; ++c) {
        against[y][c] =
            substitution_cost_fast(static_cast<char32_t>(U'a' + c), static_cast<char32_t>(y));
      }
    }
  }
};

const LetterCosts& letter_costs() {
  static const LetterCosts costs;
  return costs;
}

}  // namespace

void substitution_profile(std::u32string_view variant, std::span<double> out) {
  const std::size_t m = variant.size();
  const LetterCosts& costs = letter_costs();
  for (std::size_t j = 0; j < m; ++j) {
    const char32_t y = variant[j];
    if (y < 128) {
      const std::array<double, kProfileLetters>& column = costs.against[y];
      for (std::size_t c = 0; c < kProfileLetters; ++c) out[c * m + j] = column[c];
    } else {
      for (std::size_t c = 0; c < kProfileLetters; ++c) {
        out[c * m + j] = substitution_cost_fast(static_cast<char32_t>(U'a' + c), y);
      }
    }
  }
}

double edit_similarity_costed(std::u32string_view k, std::span<const double> key_gaps,
                              std::u32string_view v, std::span<const double> variant_gaps) {
  return *edit_table_alone(k, key_gaps, {}, v, variant_gaps, {}, {},
                           [](double) { return false; });
}

std::optional<double> edit_similarity_beyond(
    std::u32string_view k, std::span<const double> key_gaps, std::span<const double> key_rest,
    std::u32string_view v, std::span<const double> variant_gaps,
    std::span<const double> variant_rest, std::span<const double> profile, double floor,
    double needed) {
  return edit_table_alone(k, key_gaps, key_rest, v, variant_gaps, variant_rest, profile,
                          [&](double bound) { return bound <= floor || bound < needed; });
}

void EditRows::begin_variant(std::u32string_view variant) {
  variant_size_ = variant.size();
  rows_ = 0;
  key_ = {};
  if (costs_.size() < variant_size_) costs_.resize(variant_size_);
}

std::optional<double> EditRows::similarity_beyond(const CostedText& key,
                                                  const CostedText& variant,
                                                  std::span<const double> profile, double floor,
                                                  double needed) {
  const std::u32string_view k = key.chars;
  const std::u32string_view v = variant.chars;
  if (v.size() != variant_size_) begin_variant(v);
  const std::size_t size = (k.size() + 1) * (v.size() + 1);
  if (cells_.size() < size) cells_.resize(size);
  // The rows of the previous key's first chars that this key shares.
  std::size_t shared = 0;
  const std::size_t limit = std::min(rows_, k.size());
  while (shared < limit && key_[shared] == k[shared]) ++shared;
  std::size_t done = 0;
  const std::optional<double> out = edit_table(
      k, key.gaps, key.rests, v, variant.gaps, variant.rests, profile,
      [&](double bound) { return bound <= floor || bound < needed; }, cells_.data(),
      costs_.data(), shared, done);
  rows_ = done;
  key_ = k;
  return out;
}

namespace {

// The grams of an ASCII text of three or more bytes (its byte pairs) into
// `out`; false, `out` unusable, when the text is not all ASCII.
bool ascii_pair_grams(std::string_view text, PackedGram* out) {
  unsigned high = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    high |= a | b;
    out[i] = PackedGram{1} << 16 | PackedGram{a} << 8 | b;
  }
  return high < 0x80;
}

// Packs one gram into `out[count++]`; false when it cannot be packed.
bool pack_gram(std::string_view gram, PackedGram* out, std::size_t& count) {
  if (gram.size() > 8) return false;
  PackedGram packed = 0;
  for (char c : gram) packed = packed << 8 | static_cast<unsigned char>(c);
  if (gram.size() < 8) {
    packed |= PackedGram{1} << (8 * gram.size());
  } else if (packed >> 57 == 0) {
    return false;  // it could meet a shorter gram's value
  }
  out[count++] = packed;
  return true;
}

}  // namespace

std::optional<std::size_t> packed_grams_unsorted(std::string_view text, PackedGram* out) {
  // char_ngrams without its strings: the text itself when it has one or two
  // chars, otherwise every window of two chars.
  if (text.empty()) return 0;
  // ASCII text, as nearly every roman key is: the grams are its byte pairs.
  if (text.size() > 2 && ascii_pair_grams(text, out)) return text.size() - 1;
  const auto char_len = [text](std::size_t pos) -> std::size_t {
    if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
    std::size_t next = pos;
    if (vanterol_support::decode_one(text, next)) return next - pos;
    return 1;
  };
  std::size_t count = 0;
  std::size_t second = char_len(0);
  if (second >= text.size() || second + char_len(second) >= text.size()) {
    if (!pack_gram(text, out, count)) return std::nullopt;
    return count;
  }
  std::size_t first = 0;
  while (second < text.size()) {
    const std::size_t end = second + char_len(second);
    if (!pack_gram(text.substr(first, end - first), out, count)) return std::nullopt;
    first = second;
    second = end;
  }
  return count;
}

std::optional<std::size_t> packed_grams(std::string_view text, PackedGram* out) {
  const std::optional<std::size_t> count = packed_grams_unsorted(text, out);
  if (count) std::sort(out, out + *count);
  return count;
}

bool packed_grams(std::string_view text, std::vector<PackedGram>& out) {
  out.resize(text.size());
  const std::optional<std::size_t> count = packed_grams(text, out.data());
  out.resize(count.value_or(0));
  return count.has_value();
}

namespace {

// Dice similarity of two sorted gram multisets (their intersection found by
// merging the lists); with either side empty, whether the texts are equal.
template <typename Gram>
double sorted_dice(std::span<const Gram> a, std::span<const Gram> b, std::string_view text_a,
                   std::string_view text_b) {
  if (a.empty() || b.empty()) return text_a == text_b ? 1.0 : 0.0;
  std::size_t common = 0;
  std::size_t ia = 0;
  std::size_t ib = 0;
  while (ia < a.size() && ib < b.size()) {
    const Gram& x = a[ia];
    const Gram& y = b[ib];
    common += x == y ? 1 : 0;
    ia += x <= y ? 1 : 0;
    ib += y <= x ? 1 : 0;
  }
  return 2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size());
}

}  // namespace

double gram_similarity_packed(std::span<const PackedGram> a, std::span<const PackedGram> b,
                              std::string_view text_a, std::string_view text_b) {
  return sorted_dice(a, b, text_a, text_b);
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// One in each byte of `x` that is not zero.
std::uint64_t nonzero_bytes(std::uint64_t x) {
  return ((x | ((x & ~kHighBits) + ~kHighBits)) & kHighBits) >> 7;
}

}  // namespace

std::size_t GramTable::slot_of(PackedGram gram) const {
  return static_cast<std::size_t>((gram * 0x9E3779B97F4A7C15ull) >> shift_);
}

bool GramTable::build(std::span<const std::span<const PackedGram>> texts) {
  std::size_t total = 0;
  for (const auto& grams : texts) total += grams.size();
  usable_ = texts.size() <= kTexts && total <= kMostGrams;
  if (!usable_) return false;
  // At most half full, so that a gram missing from every text ends soon.
  std::size_t size = 16;
  shift_ = 60;
  while (size < 2 * total) size *= 2, --shift_;
  slots_.assign(size, Slot{});
  stamp_ = 0;
  const std::size_t mask = size - 1;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    for (const PackedGram gram : texts[t]) {
      std::size_t i = slot_of(gram);
      while (slots_[i].gram != 0 && slots_[i].gram != gram) i = (i + 1) & mask;
      slots_[i].gram = gram;
      // A byte stays below 256, as the grams are at most kMostGrams.
      slots_[i].counts += std::uint64_t{1} << (8 * t);
    }
  }
  return true;
}

void GramTable::count_common(std::span<const PackedGram> grams,
                             std::span<std::size_t, kTexts> common) {
  if (++stamp_ == 0) {
    for (Slot& slot : slots_) slot.stamp = 0;
    stamp_ = 1;
  }
  const std::size_t mask = slots_.size() - 1;
  // A text's byte never passes its own gram count, at most kMostGrams.
  std::uint64_t sums = 0;
  for (const PackedGram gram : grams) {
    for (std::size_t i = slot_of(gram);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.gram == gram) {
        if (slot.stamp != stamp_) slot.stamp = stamp_, slot.left = slot.counts;
        const std::uint64_t met = nonzero_bytes(slot.left);
        slot.left -= met;
        sums += met;
        break;
      }
      if (slot.gram == 0) break;
    }
  }
  for (std::size_t t = 0; t < kTexts; ++t) common[t] = (sums >> (8 * t)) & 0xff;
}

std::vector<std::string> sorted_grams(std::string_view text) {
  std::vector<std::string> grams = roman_lookup::normalization::char_ngrams(text);
  std::sort(grams.begin(), grams.end());
  return grams;
}

double gram_similarity_sorted(const std::vector<std::string>& a, const std::vector<std::string>& b,
                              std::string_view text_a, std::string_view text_b) {
  return sorted_dice(std::span<const std::string>(a), std::span<const std::string>(b), text_a,
                     text_b);
}

}  // namespace detail

double edit_similarity(std::string_view key, std::string_view variant) {
  const std::u32string k = detail::chars_of(key);
  const std::u32string v = detail::chars_of(variant);
  return detail::edit_similarity_costed(k, detail::gap_costs(k), v, detail::gap_costs(v));
}

double gram_similarity(std::string_view a, std::string_view b) {
  std::vector<detail::PackedGram> packed_a;
  std::vector<detail::PackedGram> packed_b;
  if (detail::packed_grams(a, packed_a) && detail::packed_grams(b, packed_b)) {
    return detail::gram_similarity_packed(packed_a, packed_b, a, b);
  }
  return detail::gram_similarity_sorted(detail::sorted_grams(a), detail::sorted_grams(b), a, b);
}

std::string onset_key(std::string_view key) {
  std::string out;
  std::size_t pos = 0;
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
  if (const auto s = total_order(b.similarity, a.similarity); s != 0) return s;
  if (const auto c = a.canonical_roman <=> b.canonical_roman; c != 0) return c;
  return a.text <=> b.text;
}

}  // namespace vanterol_core::decoder::weighted_span
