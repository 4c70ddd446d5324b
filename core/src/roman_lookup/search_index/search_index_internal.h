// What the search index's files share: keys read as characters and counted
// as grams, the order of matches, the edit-distance re-scoring, and the two
// sources of documents and postings (the index in memory and its view) that
// the n-gram searches read alike, so that both answer every query the same.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/search_index/search_index.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup::search_index::detail {

using PostingList = std::vector<std::pair<std::size_t, std::size_t>>;

// A byte that starts no valid UTF-8 sequence is a character of its own; it is
// carried as this base plus the byte so that it can be written back unchanged.
inline constexpr char32_t kRawByteBase = 0x110000;

// Padding beyond this many bytes cannot come from a real build (gram sizes
// are 2 and 3); refusing it keeps a damaged cached index from exhausting
// memory on one query.
inline constexpr std::size_t kMaxGramPadding = std::size_t{1} << 16;

// The characters of `s` (a raw byte as kRawByteBase + byte), into `out`.
void decode_chars(std::string_view s, std::u32string& out);
// Appends a character of decode_chars as the bytes it came from.
void append_char(std::string& out, char32_t c);

// Keys for sorting doubles as a total order (NaN included), highest first
// when compared with >.
inline std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Reused buffers of one similarity computation.
struct EditScratch {
  std::u32string other;
  std::vector<std::size_t> row;
};

// 1 - edit distance / the longer length; 1 for two empty texts.
double similarity_of(std::u32string_view a, std::u32string_view b, std::vector<std::size_t>& row);

// The best similarity two texts of these character counts can have: their
// edit distance is at least the difference of the counts.
inline double length_bound(std::size_t a, std::size_t b) {
  const std::size_t longest = std::max(a, b);
  const std::size_t shortest = std::min(a, b);
  return longest == 0
             ? 1.0
             : 1.0 - static_cast<double>(longest - shortest) / static_cast<double>(longest);
}

// One query compared with key after key by `similarity`. An ASCII query and
// key (every romanised key) are compared byte for byte, by bit vectors when
// the query fits one word; otherwise both are decoded, the query once, when a
// first key needs it. A key whose length alone keeps it below kMinScore
// gets length_bound in place of its exact score.
class QueryRescorer {
 public:
  explicit QueryRescorer(std::string_view q);
  double score(std::string_view key);
  // The edit distance between the query and `key`, in the characters
  // `score` counts.
  std::size_t distance(std::string_view key);
  // The query's length in characters, as `score` counts them.
  std::size_t query_chars();

 private:
  void decode_pair(std::string_view key);

  std::string_view q_;
  bool ascii_query_;
  bool bit_parallel_;
  std::array<std::uint64_t, 128> masks_{};
  std::u32string query_chars_;
  bool query_decoded_ = false;
  EditScratch scratch_;
};

struct GramCount {
  std::string_view gram;
  std::size_t count;
  std::uint64_t packed;  // see pack_gram
};

// The first seven bytes and the length (capped) of a gram: equal grams of up
// to seven bytes, which all ASCII bigrams and trigrams are, have equal
// packed values and unequal ones differ.
inline std::uint64_t pack_gram(std::string_view gram) {
  std::uint64_t key = 0;
  const std::size_t len = std::min<std::size_t>(gram.size(), 7);
  for (std::size_t i = 0; i < len; ++i) key = key << 8 | static_cast<unsigned char>(gram[i]);
  return key | static_cast<std::uint64_t>(std::min<std::size_t>(gram.size(), 255)) << 56;
}

// Counts the n-character windows of the padded text; the views point into
// `padded`.
void count_grams(std::string_view text, std::size_t n, std::string& padded,
                 std::vector<GramCount>& out);
double norm_of(const std::vector<GramCount>& grams);

struct Match {
  std::int64_t key;     // total_order_key of the score
  std::uint32_t order;  // first-reached position, the tie-break of a stable sort
  std::uint32_t doc;
};

inline bool better_match(const Match& a, const Match& b) {
  if (a.key != b.key) return a.key > b.key;
  return a.order < b.order;
}

// The key transform is its own inverse.
inline double score_of(const Match& m) {
  return std::bit_cast<double>(
      m.key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(m.key >> 63) >> 1));
}

// A posting record of a view: the document in its low 24 bits, its count in
// the high 8, so that a gram's postings take half the bytes of two words.
inline constexpr std::size_t kPostingBytes = 4;
inline constexpr std::uint32_t kPostingDocMask = 0xFFFFFF;
inline constexpr std::uint32_t kPostingMaxCount = 0xFF;
inline std::uint32_t posting_doc(std::uint32_t record) { return record & kPostingDocMask; }
inline std::uint32_t posting_count(std::uint32_t record) { return record >> 24; }

// The in-memory index as a source.
struct IndexSource {
  const NgramSearchIndex& index;

  using List = const PostingList*;
  const std::vector<std::pair<double, std::string>>* docs_of(std::size_t n) const {
    const auto it = index.documents.find(n);
    return it == index.documents.end() ? nullptr : &it->second;
  }
  std::size_t doc_count(std::size_t n) const {
    const auto* docs = docs_of(n);
    return docs ? docs->size() : 0;
  }
  double norm(std::size_t n, std::size_t doc) const { return (*docs_of(n))[doc].first; }
  void prefetch(std::size_t n, std::size_t doc) const {
    __builtin_prefetch(&(*docs_of(n))[doc]);
  }
  std::string_view key(std::size_t n, std::size_t doc) const { return (*docs_of(n))[doc].second; }
  std::optional<std::string_view> roman(std::size_t n, std::size_t doc) const {
    const auto it = index.roman_by_key.find((*docs_of(n))[doc].second);
    if (it == index.roman_by_key.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  bool use_similarity() const { return index.use_similarity; }
  List find(std::string_view gram) const {
    const auto it = index.postings.find(gram);
    return it == index.postings.end() ? nullptr : &it->second;
  }
  static std::size_t size_of(List list) { return list ? list->size() : 0; }
  template <typename F>
  static void each(List list, F&& f) {
    if (list == nullptr) return;
    for (const auto& [doc, count] : *list) f(doc, count);
  }
};

// The view as a source.
struct ViewSource {
  const NgramSearchView& view;

  using List = std::span<const std::uint8_t>;
  bool has(std::size_t n) const { return n >= view.min_gram_size() && n <= view.max_gram_size(); }
  std::size_t doc_count(std::size_t n) const { return has(n) ? view.document_count() : 0; }
  double norm(std::size_t n, std::size_t doc) const { return view.norm(n, doc); }
  void prefetch(std::size_t, std::size_t) const {}
  std::string_view key(std::size_t, std::size_t doc) const { return view.document_key(doc); }
  std::optional<std::string_view> roman(std::size_t, std::size_t doc) const {
    return view.document_roman(doc);
  }
  bool use_similarity() const { return view.use_similarity(); }
  List find(std::string_view gram) const { return view.postings(gram); }
  static std::size_t size_of(List list) { return list.size() / kPostingBytes; }
  template <typename F>
  static void each(List list, F&& f) {
    const std::uint8_t* p = list.data();
    for (std::size_t i = 0; i < size_of(list); ++i, p += kPostingBytes) {
      const std::uint32_t record = vanterol_support::load_u32le(p);
      f(posting_doc(record), posting_count(record));
    }
  }
};

// The cosine matches of one gram size (in any order; `order` their
// first-reached position) to the answer: the best 50 re-scored by edit
// distance when the source asks for it, the floor, best first. For
// IndexSource and ViewSource.
template <typename Source>
std::vector<ScoredKey> finish_matches(const Source& source, std::string_view q, std::size_t n,
                                      std::vector<Match>& matches);

// One gram size of the n-gram search, posting by posting; for IndexSource
// and ViewSource.
template <typename Source>
std::vector<ScoredKey> search_one_size(const Source& source, std::string_view q, std::size_t n);

// What search_one_size answers over the view, found with less work; nothing
// when the view or the query does not allow it.
std::optional<std::vector<ScoredKey>> dense_search(const NgramSearchView& view, std::string_view q,
                                                   std::size_t n);
// True when no key of `view` is as similar to q as kMinScore (so no gram
// size has an answer), decided where few keys have a length that allows it;
// false when some key reaches the floor or too many would be compared.
bool floor_out_of_reach(const NgramSearchView& view, std::string_view q);

// Sizes the calling thread's dense-search tables for `view`.
void prepare_dense_scratch(const NgramSearchView& view);

// Whether VANTEROL_SEARCH_INDEX asks for the symmetric-delete kind.
bool symspell_chosen();

}  // namespace vanterol_core::roman_lookup::search_index::detail
