// Edit-distance similarity, and the last step of every n-gram search: the
// best cosine matches re-scored by it, the floor applied, best first. ASCII
// queries of up to 64 bytes are compared by bit vectors; the result is the
// same as the plain distance table's.
#include <algorithm>
#include <array>
#include <numeric>

#include "search_index_internal.h"

namespace vanterol_core::roman_lookup::search_index {

namespace detail {

namespace {

// Queries of up to this many characters are compared by bit vectors.
constexpr std::size_t kBitVectorChars = 64;

std::size_t edit_distance(std::u32string_view a, std::u32string_view b,
                          std::vector<std::size_t>& row) {
  if (a.size() < b.size()) std::swap(a, b);
  row.resize(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i + 1;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const std::size_t above = row[j + 1];
      const std::size_t substitute = diagonal + (a[i] == b[j] ? 0 : 1);
      row[j + 1] = std::min({above + 1, row[j] + 1, substitute});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The edit distance between an ASCII pattern of 1 to 64 bytes, given by the
// masks of its positions per byte value, and an ASCII text: Myers's
// bit-vector algorithm in Hyyrö's form, one column of the distance table per
// text byte, held as its vertical differences. Equal to edit_distance.
std::size_t bit_parallel_distance(const std::array<std::uint64_t, 128>& masks,
                                  std::size_t pattern_len, std::string_view text) {
  const std::uint64_t last = std::uint64_t{1} << (pattern_len - 1);
  std::uint64_t plus = ~std::uint64_t{0};  // vertical differences of +1
  std::uint64_t minus = 0;                 // and of -1
  std::size_t distance = pattern_len;
  for (const char c : text) {
    const std::uint64_t eq = masks[static_cast<unsigned char>(c) & 0x7F];
    const std::uint64_t xv = eq | minus;
    const std::uint64_t xh = (((eq & plus) + plus) ^ plus) | eq;
    std::uint64_t hplus = minus | ~(xh | plus);
    std::uint64_t hminus = plus & xh;
    if ((hplus & last) != 0) {
      ++distance;
    } else if ((hminus & last) != 0) {
      --distance;
    }
    // The first row of the table grows by one per text byte.
    hplus = hplus << 1 | 1;
    hminus <<= 1;
    plus = hminus | ~(xv | hplus);
    minus = hplus & xv;
  }
  return distance;
}

}  // namespace

QueryRescorer::QueryRescorer(std::string_view q)
    : q_(q), ascii_query_(is_ascii(q)),
      bit_parallel_(ascii_query_ && !q.empty() && q.size() <= kBitVectorChars) {
  if (bit_parallel_) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      masks_[static_cast<unsigned char>(q[i])] |= std::uint64_t{1} << i;
    }
  }
}

double QueryRescorer::score(std::string_view key) {
  const bool bytes_are_chars = ascii_query_ && is_ascii(key);
  if (!bytes_are_chars) decode_pair(key);
  const std::size_t key_len = bytes_are_chars ? key.size() : scratch_.other.size();
  const std::size_t query_len = bytes_are_chars ? q_.size() : query_chars_.size();
  // A key that falls below the floor by its length alone is dropped by the
  // filter after whatever its exact score, so that score is not computed.
  const double best_possible = length_bound(key_len, query_len);
  if (best_possible < kMinScore) return best_possible;
  if (bytes_are_chars && bit_parallel_) {
    // The same value as similarity_of: the longer length is at least 1 here.
    return 1.0 - static_cast<double>(bit_parallel_distance(masks_, q_.size(), key)) /
                     static_cast<double>(std::max(key_len, query_len));
  }
  if (bytes_are_chars) decode_pair(key);
  return similarity_of(scratch_.other, query_chars_, scratch_.row);
}

std::size_t QueryRescorer::distance(std::string_view key) {
  const bool bytes_are_chars = ascii_query_ && is_ascii(key);
  if (bytes_are_chars && bit_parallel_) return bit_parallel_distance(masks_, q_.size(), key);
  decode_pair(key);
  return edit_distance(scratch_.other, query_chars_, scratch_.row);
}

std::size_t QueryRescorer::query_chars() {
  if (ascii_query_) return q_.size();
  if (!query_decoded_) decode_chars(q_, query_chars_);
  query_decoded_ = true;
  return query_chars_.size();
}

void QueryRescorer::decode_pair(std::string_view key) {
  if (!query_decoded_) decode_chars(q_, query_chars_);
  query_decoded_ = true;
  decode_chars(key, scratch_.other);
}

namespace {

// better_match as a function object, so that the sorts take it inline.
constexpr auto match_before = [](const Match& a, const Match& b) { return better_match(a, b); };

// Keeps the best kRescoredMatches of `matches`, best first, and gives each
// its edit-distance score in place of its cosine one.
template <typename Source>
void rescore_best(const Source& source, std::string_view q, std::size_t n,
                  std::vector<Match>& matches) {
  // Only the best cosine matches are re-scored: the edit distance is quadratic.
  if (matches.size() > kRescoredMatches) {
    // Heap selection: most matches lose one comparison against the heap top.
    std::partial_sort(matches.begin(), matches.begin() + kRescoredMatches, matches.end(),
                      match_before);
    matches.resize(kRescoredMatches);
  } else if (!std::is_sorted(matches.begin(), matches.end(), match_before)) {
    // The dense search hands its matches over in this order already.
    std::sort(matches.begin(), matches.end(), match_before);
  }
  QueryRescorer rescorer(q);
  for (std::size_t i = 0; i < matches.size(); ++i) {
    matches[i].order = static_cast<std::uint32_t>(i);
    matches[i].key = total_order_key(rescorer.score(source.key(n, matches[i].doc)));
  }
}

}  // namespace

double similarity_of(std::u32string_view a, std::u32string_view b, std::vector<std::size_t>& row) {
  if (a.empty() && b.empty()) return 1.0;
  const std::size_t d = edit_distance(a, b, row);
  return 1.0 - static_cast<double>(d) / static_cast<double>(std::max(a.size(), b.size()));
}

template <typename Source>
std::vector<ScoredKey> finish_matches(const Source& source, std::string_view q, std::size_t n,
                                      std::vector<Match>& matches) {
  if (source.use_similarity()) rescore_best(source, q, n, matches);
  // The filter is on the score itself, so filtering before the sort keeps its result.
  matches.erase(std::remove_if(matches.begin(), matches.end(),
                               [](const Match& m) { return !(score_of(m) >= kMinScore); }),
                matches.end());
  std::sort(matches.begin(), matches.end(), match_before);

  std::vector<ScoredKey> out;
  out.reserve(matches.size());
  for (const Match& m : matches) {
    const std::optional<std::string_view> roman = source.roman(n, m.doc);
    if (!roman) continue;  // a damaged cached index
    out.emplace_back(score_of(m), std::string(*roman));
  }
  return out;
}

template std::vector<ScoredKey> finish_matches<IndexSource>(const IndexSource&, std::string_view,
                                                            std::size_t, std::vector<Match>&);
template std::vector<ScoredKey> finish_matches<ViewSource>(const ViewSource&, std::string_view,
                                                           std::size_t, std::vector<Match>&);

}  // namespace detail

double similarity(std::string_view a, std::string_view b) {
  std::u32string ca;
  std::u32string cb;
  detail::decode_chars(a, ca);
  detail::decode_chars(b, cb);
  std::vector<std::size_t> row;
  return detail::similarity_of(ca, cb, row);
}

}  // namespace vanterol_core::roman_lookup::search_index
