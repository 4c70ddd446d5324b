// Fuzzy search over the lexicon's romanised keys.
//
// Two interchangeable kinds answer the same query (a normalised key in,
// (score, roman key) pairs out, best first, every score at least 0.33):
//  - the n-gram index: cosine similarity over character trigram counts, then
//    bigram counts when no trigram match clears the floor, with the best 50
//    re-scored by edit-distance similarity;
//  - the symmetric-delete index: keys sharing a delete key (up to two
//    characters removed) with the query, scored by edit-distance similarity.
// VANTEROL_SEARCH_INDEX=symspell (any letter case) picks the second kind.
//
// The records below are plain data in a fixed field order (the shared-data
// cache writes and reads them field by field). Searching tolerates records
// whose fields disagree (ids out of range, missing keys): such entries are
// skipped. Bytes that are not UTF-8 count as characters of their own.
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup::search_index {

inline constexpr double kMinScore = 0.33;
// How many cosine matches the n-gram index re-scores by edit distance.
inline constexpr std::size_t kRescoredMatches = 50;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// A text-keyed hash map that is searched with string_view keys.
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// (score, roman key).
using ScoredKey = std::pair<double, std::string>;

struct NgramSearchIndex {
  std::size_t min_gram_size = 2;
  std::size_t max_gram_size = 3;
  bool use_similarity = true;
  // Normalised key to the first roman key that has it.
  TextMap<std::string> roman_by_key;
  // N-gram to (document number, count of the n-gram there), in document order.
  TextMap<std::vector<std::pair<std::size_t, std::size_t>>> postings;
  // Gram size to its documents (norm, normalised key); a document's number is
  // its position, the same at every size.
  std::map<std::size_t, std::vector<std::pair<double, std::string>>> documents;

  static NgramSearchIndex build(std::span<const std::string_view> roman_keys, bool use_similarity,
                                std::size_t min_gram_size, std::size_t max_gram_size);

  // Matches at one gram size, best first, scores at least kMinScore.
  std::vector<ScoredKey> get_with_size(std::string_view normalized_key, std::size_t n) const;
  // The first non-empty answer from the largest gram size down to the smallest.
  std::vector<ScoredKey> search(std::string_view normalized_key) const;
};

struct SymSpellItem {
  std::string normalized_key;
  std::string roman;
};

struct SymSpellIndex {
  std::uint8_t use_similarity = 1;  // 0 or 1; off means exact matches only
  std::size_t max_edit_distance = 2;
  TextMap<std::size_t> item_by_key;
  // Delete key to the numbers of the items that produce it, ascending.
  TextMap<std::vector<std::size_t>> deletes;
  std::vector<SymSpellItem> items;

  static SymSpellIndex build(std::span<const std::string_view> roman_keys,
                             std::uint8_t use_similarity);

  // Best first; ties by normalised key, then roman key, bytewise.
  std::vector<ScoredKey> search(std::string_view normalized_key) const;
};

// An n-gram index written out (`write_ngram_view`) and read in place: the
// same documents, grams and postings as the NgramSearchIndex it was written
// from, answering every query exactly as that index does. Opening checks
// every size and bound once, and that the header states the facts the
// postings show; bytes that fail give no view. The bytes must outlive the
// view.
class NgramSearchView {
 public:
  static std::optional<NgramSearchView> open(std::span<const std::uint8_t> bytes);
  // For an index embedded in the program's read-only data that the build
  // has opened with `open`: the sizes and the gram records are checked, and
  // the header's facts taken as stated; the documents, norms and postings
  // are not read.
  static std::optional<NgramSearchView> open_embedded(std::span<const std::uint8_t> bytes);

  // The digest of the roman keys the index was built from (keys_digest).
  std::uint64_t keys_digest() const { return keys_digest_; }
  std::size_t min_gram_size() const { return min_gram_; }
  std::size_t max_gram_size() const { return max_gram_; }
  bool use_similarity() const { return use_similarity_; }
  std::size_t document_count() const { return docs_; }
  // Whether the postings are in document order with counts of at least 1
  // and every norm is at least 1, as written indexes are; the largest count.
  bool dense_searchable() const { return dense_; }
  std::uint32_t max_posting_count() const { return max_count_; }

  std::vector<ScoredKey> get_with_size(std::string_view normalized_key, std::size_t n) const;
  std::vector<ScoredKey> search(std::string_view normalized_key) const;

  // The same index in memory.
  NgramSearchIndex to_index() const;

  // Read by the shared search code.
  std::string_view text(std::size_t offset, std::size_t length) const;
  std::string_view document_key(std::size_t doc) const;
  std::string_view document_roman(std::size_t doc) const;
  double norm(std::size_t n, std::size_t doc) const {
    return std::bit_cast<double>(
        vanterol_support::load_u64le(norms_ + 8 * ((n - min_gram_) * docs_ + doc)));
  }
  // Postings of `gram` as 4-byte records (the document in the low 24 bits,
  // its count in the high 8); empty if absent.
  std::span<const std::uint8_t> postings(std::string_view gram) const;
  // The bytes a query reads at documents no one can foresee (it rescores the
  // best of all): the document records and the texts.
  std::span<const std::uint8_t> document_records() const;
  std::span<const std::uint8_t> texts() const { return texts_; }

 private:
  friend std::vector<std::uint8_t> write_ngram_view(const NgramSearchIndex& index,
                                                    std::uint64_t digest);
  struct PostingFacts {
    bool dense = true;
    std::uint32_t max_count = 0;
    bool operator==(const PostingFacts&) const = default;
  };
  // The view of bytes whose sizes add up, before any record is read.
  static std::optional<NgramSearchView> laid_out(std::span<const std::uint8_t> bytes);
  // Opening's checks of the document and gram records, the postings and the
  // norms, and the facts they show; nothing when a bound fails.
  std::optional<PostingFacts> checked_facts() const;
  static PostingFacts stated_facts(std::span<const std::uint8_t> bytes);
  bool check_doc_records() const;
  bool check_gram_records() const;
  std::optional<PostingFacts> check_postings(std::uint64_t postings) const;
  // get_with_size without the check that some key can reach the floor.
  std::vector<ScoredKey> matches_at(std::string_view normalized_key, std::size_t n) const;

  std::uint64_t keys_digest_ = 0;
  std::size_t docs_ = 0;
  std::size_t grams_ = 0;
  std::size_t postings_ = 0;
  std::size_t min_gram_ = 0;
  std::size_t max_gram_ = 0;
  bool use_similarity_ = false;
  bool dense_ = false;
  std::uint32_t max_count_ = 0;
  const std::uint8_t* doc_records_ = nullptr;
  const std::uint8_t* norms_ = nullptr;  // (max - min + 1) runs of docs_ doubles
  const std::uint8_t* gram_records_ = nullptr;
  const std::uint8_t* posting_records_ = nullptr;
  std::span<const std::uint8_t> texts_;
};

// A digest of a sequence of roman keys, order and repeats included.
std::uint64_t keys_digest(std::span<const std::string_view> roman_keys);

// `index` in the form NgramSearchView reads, stamped with `keys_digest` of the
// keys it was built from.
std::vector<std::uint8_t> write_ngram_view(const NgramSearchIndex& index,
                                           std::uint64_t keys_digest);

class SearchIndex {
 public:
  // Variant numbers of the serialised form.
  enum Kind : std::uint32_t { Ngram = 0, SymSpell = 1 };
  using Variant = std::variant<NgramSearchIndex, SymSpellIndex>;

  SearchIndex() = default;
  explicit SearchIndex(Variant index) : index_(std::move(index)) {}

  // Indexes the normalised form of each roman key; of several keys with one
  // normalised form only the first is kept. The kind comes from
  // VANTEROL_SEARCH_INDEX, read now. The symmetric-delete kind ignores the
  // gram sizes. Cannot fail.
  static SearchIndex build(std::span<const std::string_view> roman_keys,
                           std::uint8_t use_similarity, std::size_t min_gram_size,
                           std::size_t max_gram_size);
  static SearchIndex build(std::span<const std::string> roman_keys, std::uint8_t use_similarity,
                           std::size_t min_gram_size, std::size_t max_gram_size);

  // As `build`, but when the n-gram kind is the one chosen and `view` was
  // written for exactly these keys and settings, the view answers and
  // nothing is built.
  static SearchIndex build_or_view(std::span<const std::string_view> roman_keys,
                                   std::uint8_t use_similarity, std::size_t min_gram_size,
                                   std::size_t max_gram_size, const NgramSearchView* view);
  static SearchIndex build_or_view(std::span<const std::string> roman_keys,
                                   std::uint8_t use_similarity, std::size_t min_gram_size,
                                   std::size_t max_gram_size, const NgramSearchView* view);

  std::vector<ScoredKey> search(std::string_view normalized_key) const;

  // Sizes (and so faults in) the calling thread's search tables for this
  // index, so that the first queries on that thread do not pay for them.
  void prepare_thread() const;

  Kind kind() const { return static_cast<Kind>(index_.index()); }
  // The index in memory; a view-backed index holds an empty n-gram index
  // here (to_index() of the view gives the full one).
  const Variant& variant() const { return index_; }
  Variant& variant() { return index_; }
  const std::optional<NgramSearchView>& view() const { return view_; }

 private:
  Variant index_;
  std::optional<NgramSearchView> view_;
};

// 1 - edit distance / the longer character count; 1 for two empty texts.
double similarity(std::string_view a, std::string_view b);

// Windows of n characters over "-" + text + "-" (padded with "-" to at least
// n bytes), each listed once with its count, in order of first occurrence.
std::vector<std::pair<std::string, std::size_t>> ngram_counts(std::string_view text, std::size_t n);

// The text and every text with one or two characters deleted (never more,
// whatever max_deletions is), sorted bytewise without repeats.
std::vector<std::string> delete_keys(std::string_view text, std::size_t max_deletions);

// The characters other than the one at `skip` (and at `second` when
// `skip_second`), in order, as UTF-8.
std::string chars_without(std::span<const char32_t> chars, std::size_t skip, bool skip_second,
                          std::size_t second);

}  // namespace vanterol_core::roman_lookup::search_index
