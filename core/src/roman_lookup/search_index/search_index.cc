#include "vanterol/core/roman_lookup/search_index/search_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>

#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/bytes.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup::search_index {

namespace {

using normalization::normalize;
using PostingList = std::vector<std::pair<std::size_t, std::size_t>>;

// A byte that starts no valid UTF-8 sequence is a character of its own; it is
// carried as this base plus the byte so that it can be written back unchanged.
constexpr char32_t kRawByteBase = 0x110000;

// Padding beyond this many bytes cannot come from a real build (gram sizes
// are 2 and 3); refusing it keeps a damaged cached index from exhausting
// memory on one query.
constexpr std::size_t kMaxGramPadding = std::size_t{1} << 16;

// Keys and queries longer than this take no deletions in the symmetric-delete
// index and so match only exactly: their delete keys grow with the square of
// the length (a 10,000-character line would need 50 million of them).
constexpr std::size_t kMaxDeleteChars = 256;

// Distinct n-grams are found by a flat scan up to this many, then by hashing.
constexpr std::size_t kLinearGramLimit = 48;

std::size_t char_len(std::string_view s, std::size_t pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  std::size_t next = pos;
  if (vanterol_support::decode_one(s, next)) return next - pos;
  return 1;
}

void decode_chars(std::string_view s, std::u32string& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (auto c = vanterol_support::decode_one(s, pos)) {
      out.push_back(*c);
    } else {
      out.push_back(kRawByteBase + byte);
      pos = start + 1;
    }
  }
}

void append_char(std::string& out, char32_t c) {
  if (c >= kRawByteBase) {
    out.push_back(static_cast<char>(c - kRawByteBase));
  } else {
    vanterol_support::append_utf8(out, c);
  }
}

// Keys for sorting doubles as a total order (NaN included), highest first
// when compared with >.
std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Reused buffers of one similarity computation.
struct EditScratch {
  std::u32string other;
  std::vector<std::size_t> row;
};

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

// Queries of up to this many characters are compared by bit vectors.
constexpr std::size_t kBitVectorChars = 64;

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

double similarity_of(std::u32string_view a, std::u32string_view b, std::vector<std::size_t>& row) {
  if (a.empty() && b.empty()) return 1.0;
  const std::size_t d = edit_distance(a, b, row);
  return 1.0 - static_cast<double>(d) / static_cast<double>(std::max(a.size(), b.size()));
}

struct GramCount {
  std::string_view gram;
  std::size_t count;
  std::uint64_t packed;  // see pack_gram
};

// The first seven bytes and the length (capped) of a gram: equal grams of up
// to seven bytes, which all ASCII bigrams and trigrams are, have equal
// packed values and unequal ones differ.
std::uint64_t pack_gram(std::string_view gram) {
  std::uint64_t key = 0;
  const std::size_t len = std::min<std::size_t>(gram.size(), 7);
  for (std::size_t i = 0; i < len; ++i) key = key << 8 | static_cast<unsigned char>(gram[i]);
  return key | static_cast<std::uint64_t>(std::min<std::size_t>(gram.size(), 255)) << 56;
}

bool same_gram(const GramCount& g, std::string_view gram, std::uint64_t packed) {
  return g.packed == packed && (gram.size() <= 7 || g.gram == gram);
}

// Counts the n-character windows of the padded text; the views point into
// `padded`.
void count_grams(std::string_view text, std::size_t n, std::string& padded,
                 std::vector<GramCount>& out) {
  out.clear();
  padded.clear();
  padded.reserve(std::max(text.size() + 2, n));
  padded.push_back('-');
  padded.append(text);
  padded.push_back('-');
  if (padded.size() < n) padded.append(n - padded.size(), '-');
  if (n == 0) return;

  // ASCII text (every romanised key) of few windows: a character is a byte
  // and a gram of up to seven bytes is told apart by its packed value alone.
  const std::size_t windows = padded.size() - n + 1;
  if (n <= 7 && windows <= kLinearGramLimit &&
      std::all_of(padded.begin(), padded.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const std::string_view all(padded);
    // pack_gram of each window, rolled along: drop the oldest byte, add the next.
    const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
    const std::uint64_t length = static_cast<std::uint64_t>(n) << 56;
    std::uint64_t bytes = pack_gram(all.substr(0, n)) & mask;
    for (std::size_t start = 0; start < windows; ++start) {
      if (start > 0) bytes = (bytes << 8 | static_cast<unsigned char>(all[start + n - 1])) & mask;
      const std::string_view gram = all.substr(start, n);
      const std::uint64_t packed = bytes | length;
      auto it = std::find_if(out.begin(), out.end(),
                             [packed](const GramCount& g) { return g.packed == packed; });
      if (it != out.end()) {
        ++it->count;
      } else {
        out.push_back({gram, 1, packed});
      }
    }
    return;
  }

  std::size_t start = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (end == padded.size()) return;  // fewer than n characters
    end += char_len(padded, end);
  }
  std::unordered_map<std::string_view, std::size_t> position;  // used past the flat limit
  const std::string_view all(padded);
  while (true) {
    const std::string_view gram = all.substr(start, end - start);
    const std::uint64_t packed = pack_gram(gram);
    if (out.size() < kLinearGramLimit) {
      auto it = std::find_if(out.begin(), out.end(),
                             [&](const GramCount& g) { return same_gram(g, gram, packed); });
      if (it != out.end()) {
        ++it->count;
      } else {
        out.push_back({gram, 1, packed});
        if (out.size() == kLinearGramLimit) {
          for (std::size_t i = 0; i < out.size(); ++i) position.emplace(out[i].gram, i);
        }
      }
    } else {
      auto [it, inserted] = position.emplace(gram, out.size());
      if (inserted) {
        out.push_back({gram, 1, packed});
      } else {
        ++out[it->second].count;
      }
    }
    if (end == all.size()) break;
    start += char_len(all, start);
    end += char_len(all, end);
  }
}

double norm_of(const std::vector<GramCount>& grams) {
  double sum = 0.0;
  for (const GramCount& g : grams) sum += static_cast<double>(g.count * g.count);
  return std::sqrt(sum);
}

// Delete keys of already decoded characters into `out`, sorted and distinct.
void delete_keys_of(std::string_view text, std::u32string_view chars, std::size_t max_deletions,
                    std::vector<std::string>& out) {
  out.clear();
  out.emplace_back(text);
  const std::span<const char32_t> span(chars.data(), chars.size());
  if (max_deletions >= 1) {
    for (std::size_t i = 0; i < chars.size(); ++i) out.push_back(chars_without(span, i, false, 0));
  }
  if (max_deletions >= 2) {
    for (std::size_t i = 0; i < chars.size(); ++i) {
      for (std::size_t j = i + 1; j < chars.size(); ++j) {
        out.push_back(chars_without(span, i, true, j));
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Document number to its position + 1 in the first-reached list (0: not yet
// reached). Direct-mapped when the hits cover much of the documents,
// otherwise an open-addressing table sized from the number of hits, so a
// query costs in proportion to what it touches. The direct map is this
// thread's, kept all zero between queries: only the reached documents are
// cleared afterwards, not the whole map.
class ReachedSlots {
 public:
  ReachedSlots(std::size_t documents, std::size_t hits,
               const std::vector<std::pair<std::uint32_t, std::uint64_t>>& reached)
      : reached_(reached) {
    if (hits >= documents / 32) {
      std::vector<std::uint32_t>& direct = thread_direct();
      if (direct.size() < documents) direct.resize(documents, 0);
      direct_ = direct.data();
    } else {
      std::size_t capacity = 16;
      while (capacity < hits * 2) capacity *= 2;
      table_.assign(capacity, Slot{});
      mask_ = capacity - 1;
    }
  }

  ReachedSlots(const ReachedSlots&) = delete;
  ReachedSlots& operator=(const ReachedSlots&) = delete;
  ~ReachedSlots() {
    if (direct_ == nullptr) return;
    for (const auto& r : reached_) direct_[r.first] = 0;
  }

  // `doc` is below the document count given to the constructor; a document
  // given a position is in the reached list before the next call.
  std::uint32_t& position_of(std::uint32_t doc) {
    if (direct_ != nullptr) return direct_[doc];
    std::size_t i = static_cast<std::size_t>((doc * 0x9E3779B97F4A7C15ULL) >> 20) & mask_;
    while (true) {
      Slot& slot = table_[i];
      if (slot.position == 0) {
        slot.doc = doc;
        return slot.position;
      }
      if (slot.doc == doc) return slot.position;
      i = (i + 1) & mask_;
    }
  }

 private:
  struct Slot {
    std::uint32_t doc = 0;
    std::uint32_t position = 0;
  };
  static std::vector<std::uint32_t>& thread_direct() {
    thread_local std::vector<std::uint32_t> direct;
    return direct;
  }
  const std::vector<std::pair<std::uint32_t, std::uint64_t>>& reached_;
  std::uint32_t* direct_ = nullptr;
  std::vector<Slot> table_;
  std::size_t mask_ = 0;
};

struct Match {
  std::int64_t key;     // total_order_key of the score
  std::uint32_t order;  // first-reached position, the tie-break of a stable sort
  std::uint32_t doc;
};

bool better_match(const Match& a, const Match& b) {
  if (a.key != b.key) return a.key > b.key;
  return a.order < b.order;
}

// The key transform is its own inverse.
double score_of(const Match& m) {
  return std::bit_cast<double>(
      m.key ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(m.key >> 63) >> 1));
}

// Build-time shortcut from grams of up to seven bytes (every ASCII bigram
// and trigram), packed into an integer with their length, to the number of
// their posting list; it spares the text hash map most of its lookups.
class ShortGramCache {
 public:
  static constexpr std::size_t kMaxBytes = 7;

  ShortGramCache() : slots_(1024) {}

  // The cached list number + 1 of a gram of at most kMaxBytes bytes, or 0.
  std::uint32_t& slot(const GramCount& gram) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    return find(gram.packed);
  }

 private:
  using Slot = std::pair<std::uint64_t, std::uint32_t>;  // key 0 is empty

  std::uint32_t& find(std::uint64_t key) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (slots_[i].first != 0 && slots_[i].first != key) i = (i + 1) & mask;
    if (slots_[i].first == 0) {
      slots_[i].first = key;
      ++used_;
    }
    return slots_[i].second;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old) {
      if (s.first != 0) find(s.first) = s.second;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

bool symspell_chosen() {
  const char* choice = std::getenv("VANTEROL_SEARCH_INDEX");
  if (choice == nullptr) return false;
  std::string lowered(choice);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lowered == "symspell";
}

// The cosine matches of one gram size (in any order; `order` their
// first-reached position) to the answer: the best 50 re-scored by edit
// distance when the source asks for it, the floor, best first.
template <typename Source>
std::vector<ScoredKey> finish_matches(const Source& source, std::string_view q, std::size_t n,
                                      std::vector<Match>& matches) {
  std::vector<ScoredKey> out;
  if (source.use_similarity()) {
    // Only the best cosine matches are re-scored: the edit distance is quadratic.
    if (matches.size() > kRescoredMatches) {
      // Heap selection: most matches lose one comparison against the heap top.
      std::partial_sort(matches.begin(), matches.begin() + kRescoredMatches, matches.end(),
                        better_match);
      matches.resize(kRescoredMatches);
    } else {
      std::sort(matches.begin(), matches.end(), better_match);
    }
    // An ASCII query and key (every romanised key) are compared byte for
    // byte, by bit vectors when the query fits one word.
    const bool ascii_query = is_ascii(q);
    const bool bit_parallel = ascii_query && !q.empty() && q.size() <= kBitVectorChars;
    std::array<std::uint64_t, 128> masks{};
    if (bit_parallel) {
      for (std::size_t i = 0; i < q.size(); ++i) {
        masks[static_cast<unsigned char>(q[i])] |= std::uint64_t{1} << i;
      }
    }
    std::u32string query_chars;
    bool query_decoded = false;
    EditScratch scratch;
    // The query is decoded once, when a first key needs it.
    const auto decode_pair = [&](std::string_view key) {
      if (!query_decoded) decode_chars(q, query_chars);
      query_decoded = true;
      decode_chars(key, scratch.other);
    };
    for (std::size_t i = 0; i < matches.size(); ++i) {
      const std::string_view key = source.key(n, matches[i].doc);
      matches[i].order = static_cast<std::uint32_t>(i);
      const bool bytes_are_chars = ascii_query && is_ascii(key);
      if (!bytes_are_chars) decode_pair(key);
      const std::size_t key_len = bytes_are_chars ? key.size() : scratch.other.size();
      const std::size_t query_len = bytes_are_chars ? q.size() : query_chars.size();
      // The edit distance is at least the difference of the lengths; a key
      // that falls below the floor even so is dropped by the filter below
      // whatever its exact score, so that score is not computed.
      const std::size_t longest = std::max(key_len, query_len);
      const std::size_t shortest = std::min(key_len, query_len);
      const double best_possible =
          longest == 0 ? 1.0
                       : 1.0 - static_cast<double>(longest - shortest) / static_cast<double>(longest);
      double score = best_possible;
      if (best_possible >= kMinScore) {
        if (bytes_are_chars && bit_parallel) {
          // The same value as similarity_of: longest is at least 1 here.
          score = 1.0 - static_cast<double>(bit_parallel_distance(masks, q.size(), key)) /
                            static_cast<double>(longest);
        } else {
          if (bytes_are_chars) decode_pair(key);
          score = similarity_of(scratch.other, query_chars, scratch.row);
        }
      }
      matches[i].key = total_order_key(score);
    }
  }
  // The filter is on the score itself, so filtering before the sort keeps its result.
  matches.erase(std::remove_if(matches.begin(), matches.end(),
                               [](const Match& m) { return !(score_of(m) >= kMinScore); }),
                matches.end());
  std::sort(matches.begin(), matches.end(), better_match);

  out.reserve(matches.size());
  for (const Match& m : matches) {
    const std::optional<std::string_view> roman = source.roman(n, m.doc);
    if (!roman) continue;  // a damaged cached index
    out.emplace_back(score_of(m), std::string(*roman));
  }
  return out;
}


// One gram size of the n-gram search, over the in-memory index or its view
// alike, so that both answer the same. `Source` gives the documents of size
// n (count, norm, key, roman key) and each gram's postings.
template <typename Source>
std::vector<ScoredKey> search_one_size(const Source& source, std::string_view q, std::size_t n) {
  std::vector<ScoredKey> out;
  const std::size_t doc_count = source.doc_count(n);
  if (doc_count == 0) return out;
  if (n > q.size() + 2 + kMaxGramPadding) return out;

  std::string padded;
  std::vector<GramCount> grams;
  count_grams(q, n, padded, grams);
  const double query_norm = norm_of(grams);

  using List = typename Source::List;
  std::vector<List> lists(grams.size());
  std::size_t hits = 0;
  for (std::size_t i = 0; i < grams.size(); ++i) {
    lists[i] = source.find(grams[i].gram);
    hits += Source::size_of(lists[i]);
  }
  if (hits == 0) return out;

  // Integer totals, so the score does not depend on the order of accumulation.
  // Positions are 32-bit; no real index comes near that many documents.
  const std::size_t doc_limit = std::min<std::size_t>(doc_count, UINT32_MAX - 1);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> reached;
  reached.reserve(std::min(hits, doc_limit));
  ReachedSlots slots(doc_limit, hits, reached);
  for (std::size_t i = 0; i < grams.size(); ++i) {
    const std::uint64_t query_count = grams[i].count;
    Source::each(lists[i], [&](std::size_t doc, std::size_t doc_count_here) {
      if (doc >= doc_limit) return;  // a damaged cached index
      std::uint32_t& position = slots.position_of(static_cast<std::uint32_t>(doc));
      const std::uint64_t product = query_count * static_cast<std::uint64_t>(doc_count_here);
      if (position == 0) {
        reached.emplace_back(static_cast<std::uint32_t>(doc), product);
        position = static_cast<std::uint32_t>(reached.size());
      } else {
        reached[position - 1].second += product;
      }
    });
  }
  if (reached.empty()) return out;

  std::vector<Match> matches;
  matches.reserve(reached.size());
  for (std::size_t i = 0; i < reached.size(); ++i) {
    // The norms are scattered over the document list; fetch ahead.
    if (i + 16 < reached.size()) source.prefetch(n, reached[i + 16].first);
    const auto& [doc, total] = reached[i];
    const double score = static_cast<double>(total) / (source.norm(n, doc) * query_norm);
    matches.push_back({total_order_key(score), static_cast<std::uint32_t>(i), doc});
  }

  return finish_matches(source, q, n, matches);
}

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
  static std::size_t size_of(List list) { return list.size() / 8; }
  template <typename F>
  static void each(List list, F&& f) {
    const std::uint8_t* p = list.data();
    for (std::size_t i = 0; i < list.size() / 8; ++i, p += 8) {
      f(vanterol_support::load_u32le(p), vanterol_support::load_u32le(p + 4));
    }
  }
};

// The totals of one view's last query at one gram size, kept by this
// thread. Typing makes the next query one letter longer, which changes few of
// its grams, so only their postings are walked again. `slot` holds per
// document the first query gram listing it (high 16 bits) and its total (low
// 16 bits); it is nonzero exactly for the first `touched_count` of
// `touched`, unless `clean` is false (a walk was cut short), when it is
// cleared wholly before use.
struct DenseState {
  const char* bytes = nullptr;  // the view's texts, the shape below and the size
  std::size_t docs = 0;
  std::uint64_t digest = 0;
  std::size_t n = 0;
  bool clean = true;
  std::vector<std::uint32_t> slot;
  std::vector<std::uint32_t> touched;
  std::size_t touched_count = 0;
  std::vector<std::pair<std::string, std::uint32_t>> grams;  // the last query's, in order

  bool holds(const NgramSearchView& view, std::size_t size) const {
    return bytes == view.text(0, 0).data() && docs == view.document_count() &&
           digest == view.keys_digest() && n == size;
  }
};

// Per document and gram size of one view, a lower bound of its norm in
// eighths (floor(norm * 8), at most 255): a byte per document keeps the
// table in a near cache, where the norms themselves are far, so most
// documents are passed over on it without reading their norm.
struct NormFloors {
  const char* bytes = nullptr;  // the view's texts, the shape below
  std::size_t docs = 0;
  std::uint64_t digest = 0;
  std::size_t min_gram = 0;
  std::size_t max_gram = 0;
  std::vector<std::uint8_t> floors;  // (n - min_gram) * docs + doc

  bool holds(const NgramSearchView& view) const {
    return bytes == view.text(0, 0).data() && docs == view.document_count() &&
           digest == view.keys_digest() && min_gram == view.min_gram_size() &&
           max_gram == view.max_gram_size();
  }

  void build(const NgramSearchView& view) {
    bytes = view.text(0, 0).data();
    docs = view.document_count();
    digest = view.keys_digest();
    min_gram = view.min_gram_size();
    max_gram = view.max_gram_size();
    floors.resize((max_gram - min_gram + 1) * docs);
    for (std::size_t n = min_gram; n <= max_gram; ++n) {
      for (std::size_t d = 0; d < docs; ++d) {
        // Norms of a dense view are finite and at least 1.
        const double eighths = std::floor(view.norm(n, d) * 8.0);
        floors[(n - min_gram) * docs + d] =
            static_cast<std::uint8_t>(std::min(eighths, 255.0));
      }
    }
  }

  // The floors of size n of `view`, built when this holds another view.
  const std::uint8_t* of(const NgramSearchView& view, std::size_t n) {
    if (!holds(view)) build(view);
    return floors.data() + (n - min_gram) * docs;
  }
};

struct DenseScratch {
  // Typing's chains of growing queries, one per gram size of a build; short
  // queries (a segment's, a chunk's) that come between use `passing`, which
  // is cleared after each, so that they leave the chains as they were.
  std::array<DenseState, 2> chains;
  std::size_t next = 0;
  DenseState passing;
  NormFloors norm_floors;

  DenseState* chain_for(const NgramSearchView& view, std::size_t size) {
    for (DenseState& state : chains) {
      if (state.holds(view, size)) return &state;
    }
    return nullptr;
  }

  DenseState& new_chain(const NgramSearchView& view, std::size_t size) {
    DenseState& state = chains[next];
    next = (next + 1) % chains.size();
    state.bytes = view.text(0, 0).data();
    state.docs = view.document_count();
    state.digest = view.keys_digest();
    state.n = size;
    state.clean = false;
    state.touched_count = 0;
    state.grams.clear();
    return state;
  }
};

// Queries with postings for fewer than this share of the documents are not
// worth a chain of their own.
constexpr std::size_t kChainedShare = 16;

DenseScratch& dense_scratch() {
  thread_local DenseScratch scratch;
  return scratch;
}

void prepare_dense_scratch(const NgramSearchView& view) {
  const std::size_t doc_count = view.document_count();
  DenseScratch& scratch = dense_scratch();
  if (view.min_gram_size() <= view.max_gram_size()) {
    scratch.norm_floors.of(view, view.min_gram_size());
  }
  for (DenseState* state : {&scratch.chains[0], &scratch.chains[1], &scratch.passing}) {
    if (state->slot.size() < doc_count) {
      state->slot.assign(doc_count, 0);
      state->clean = true;
      state->touched_count = 0;
    }
    if (state->touched.size() < doc_count + 1) state->touched.resize(doc_count + 1);
  }
}

constexpr std::uint32_t kDenseLimit = 0xFFFF;

// What search_one_size answers over the view, found with less work: totals
// are summed in a flat per-document array, and the best 50 cosine matches
// are picked in one pass over the touched documents, passing over those whose
// total alone gives a best possible score that cannot reach the 50th found so
// far (their norms are not read). That bound holds
// because every posting count c is at least 1, so a document's squared norm
// (the sum of its c squared) is at least the sum of its c, which is at least
// its total divided by the largest query count; and every norm is at least
// 1. The first-reached position that breaks ties is the first query gram
// listing the document, then the document number, as each gram's postings
// are in document order. Nothing when the view does not meet these
// conditions (or the query is too long for 16-bit totals and gram numbers):
// the caller then searches plainly.
std::optional<std::vector<ScoredKey>> dense_search(const NgramSearchView& view,
                                                   std::string_view q, std::size_t n) {
  const ViewSource source{view};
  if (!view.dense_searchable() || !view.use_similarity()) return std::nullopt;
  std::vector<ScoredKey> out;
  const std::size_t doc_count = source.doc_count(n);
  if (doc_count == 0) return out;
  if (n > q.size() + 2 + kMaxGramPadding) return out;

  std::string padded;
  std::vector<GramCount> grams;
  count_grams(q, n, padded, grams);
  if (grams.size() > kDenseLimit) return std::nullopt;
  const double query_norm = norm_of(grams);

  std::vector<std::span<const std::uint8_t>> lists(grams.size());
  std::size_t hits = 0;
  std::uint64_t largest_total = 0;
  std::size_t largest_query_count = 1;
  for (std::size_t i = 0; i < grams.size(); ++i) {
    lists[i] = view.postings(grams[i].gram);
    hits += lists[i].size() / 8;
    largest_total += static_cast<std::uint64_t>(grams[i].count) * view.max_posting_count();
    largest_query_count = std::max(largest_query_count, grams[i].count);
  }
  if (hits == 0) return out;
  if (largest_total > kDenseLimit) return std::nullopt;

  DenseScratch& scratch = dense_scratch();
  DenseState* const chain = scratch.chain_for(view, n);
  // Grams kept from the chain's last query: the longest common run from the
  // first.
  std::size_t kept = 0;
  std::size_t delta_cost = 0;
  const bool chained = chain != nullptr && chain->clean;
  if (chained) {
    while (kept < grams.size() && kept < chain->grams.size() &&
           chain->grams[kept].first == grams[kept].gram) {
      ++kept;
    }
    delta_cost = chain->touched_count;
    for (std::size_t i = kept; i < chain->grams.size(); ++i) {
      delta_cost += view.postings(chain->grams[i].first).size() / 8;
    }
    for (std::size_t i = 0; i < kept; ++i) {
      if (chain->grams[i].second != grams[i].count) delta_cost += lists[i].size() / 8;
    }
    for (std::size_t i = kept; i < grams.size(); ++i) delta_cost += lists[i].size() / 8;
  }
  const bool delta = chained && delta_cost < hits + chain->touched_count;
  DenseState& state = delta                  ? *chain
                      : hits * kChainedShare < doc_count ? scratch.passing
                      : chain != nullptr     ? *chain
                                             : scratch.new_chain(view, n);
  const bool passing = &state == &scratch.passing;
  std::size_t added_hits = hits;
  if (delta) {
    added_hits = 0;
    for (std::size_t i = kept; i < grams.size(); ++i) added_hits += lists[i].size() / 8;
  } else {
    kept = 0;
  }
  // Sized before any slot is written, so that nothing allocates while slots
  // are dirty; one more than can be touched, as the walk writes one past the
  // last.
  if (state.slot.size() < doc_count) {
    state.slot.assign(doc_count, 0);
    state.clean = true;
    state.touched_count = 0;
  }
  const std::size_t room = std::min(doc_count, state.touched_count + added_hits) + 1;
  if (state.touched.size() < room) state.touched.resize(room);
  const std::uint8_t* const norm_floor = scratch.norm_floors.of(view, n);

  std::uint32_t* const slot = state.slot.data();
  std::uint32_t* const touched = state.touched.data();
  std::size_t touched_count = state.touched_count;
  const bool was_clean = state.clean;
  state.clean = false;
  if (!was_clean) {
    std::fill(state.slot.begin(), state.slot.end(), 0);
    touched_count = 0;
  } else if (!delta) {
    for (std::size_t k = 0; k < touched_count; ++k) slot[touched[k]] = 0;
    touched_count = 0;
  } else {
    // Take out the grams no longer in the query (a document listed by none
    // of the kept grams was first reached by one of them and drops to zero),
    // then correct the counts of kept grams that changed.
    bool dropped = false;
    for (std::size_t i = kept; i < state.grams.size(); ++i) {
      const std::uint32_t query_count = state.grams[i].second;
      const std::span<const std::uint8_t> list = view.postings(state.grams[i].first);
      for (std::size_t at = 0; at < list.size(); at += 8) {
        const std::uint32_t doc = vanterol_support::load_u32le(list.data() + at);
        const std::uint32_t after =
            slot[doc] - query_count * vanterol_support::load_u32le(list.data() + at + 4);
        slot[doc] = (after & kDenseLimit) == 0 ? 0 : after;
        dropped |= (after & kDenseLimit) == 0;
      }
    }
    for (std::size_t i = 0; i < kept; ++i) {
      if (state.grams[i].second == grams[i].count) continue;
      // Modulo 2^32: a smaller count lowers totals that stay above zero.
      const std::uint32_t change =
          static_cast<std::uint32_t>(grams[i].count) - state.grams[i].second;
      for (std::size_t at = 0; at < lists[i].size(); at += 8) {
        const std::uint32_t doc = vanterol_support::load_u32le(lists[i].data() + at);
        slot[doc] += change * vanterol_support::load_u32le(lists[i].data() + at + 4);
      }
    }
    if (dropped) {
      std::size_t still = 0;
      for (std::size_t k = 0; k < touched_count; ++k) {
        if (slot[touched[k]] != 0) touched[still++] = touched[k];
      }
      touched_count = still;
    }
  }
  for (std::size_t i = kept; i < grams.size(); ++i) {
    const auto query_count = static_cast<std::uint32_t>(grams[i].count);
    const auto reached_first = static_cast<std::uint32_t>(i) << 16;
    const std::uint8_t* p = lists[i].data();
    const std::uint8_t* const end = p + lists[i].size();
    for (; p != end; p += 8) {
      const std::uint32_t doc = vanterol_support::load_u32le(p);
      const std::uint32_t product = query_count * vanterol_support::load_u32le(p + 4);
      const std::uint32_t before = slot[doc];
      // Without branches: whether a document is new is a coin toss here.
      slot[doc] = before != 0 ? before + product : (reached_first | product);
      touched[touched_count] = doc;
      touched_count += before == 0 ? 1 : 0;
    }
  }
  state.touched_count = touched_count;
  if (!passing) {
    state.grams.resize(grams.size());
    for (std::size_t i = 0; i < grams.size(); ++i) {
      state.grams[i].first.assign(grams[i].gram);
      state.grams[i].second = static_cast<std::uint32_t>(grams[i].count);
    }
    state.clean = true;
  }

  struct Picked {
    std::int64_t key;
    std::uint64_t order;  // first gram << 32 | document
    std::uint32_t doc;
  };
  const auto better = [](const Picked& a, const Picked& b) {
    if (a.key != b.key) return a.key > b.key;
    return a.order < b.order;
  };
  std::vector<Picked> best;  // a heap with the worst on top once full
  best.reserve(kRescoredMatches);
  double worst = 0.0;        // the 50th score once there are 50
  // Once there are 50, a document whose total is below `least_total` cannot
  // reach the 50th score (the bound above, which grows with the total), so
  // its norm is not read. The bound only tightens as the 50th score rises.
  std::uint32_t least_total = 0;
  const auto best_possible = [&](std::uint32_t total) {
    const double t = total;
    const double least_norm =
        std::max(1.0, std::sqrt(t / static_cast<double>(largest_query_count)));
    return t / (least_norm * query_norm) * (1.0 + 1e-9);
  };
  // Which documents make the best 50 does not depend on the order they are
  // met in (ties are broken by the first-reached position, not by that
  // order), so the touched ones are read once, in touched order.
  for (std::size_t k = 0; k < touched_count; ++k) {
    const std::uint32_t doc = touched[k];
    const std::uint32_t packed = slot[doc];
    const std::uint32_t total = packed & kDenseLimit;
    if (total < least_total) continue;
    const auto doc_total = static_cast<double>(total);
    // A document that falls short of the 50th score by a margin far
    // above rounding needs no division; short by its norm's floor, it is
    // short by its norm (the same products, each no larger), which is then
    // not read.
    if (best.size() == kRescoredMatches &&
        doc_total < worst * (norm_floor[doc] * 0.125) * query_norm * (1.0 - 1e-9)) {
      continue;
    }
    const double norm = view.norm(n, doc);
    if (best.size() == kRescoredMatches &&
        doc_total < worst * norm * query_norm * (1.0 - 1e-9)) {
      continue;
    }
    const double score = doc_total / (norm * query_norm);
    const Picked m{total_order_key(score), std::uint64_t{packed >> 16} << 32 | doc, doc};
    if (best.size() < kRescoredMatches) {
      best.push_back(m);
      std::push_heap(best.begin(), best.end(), better);
    } else if (better(m, best.front())) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = m;
      std::push_heap(best.begin(), best.end(), better);
    } else {
      continue;
    }
    if (best.size() == kRescoredMatches) {
      worst = score_of(Match{best.front().key, 0, 0});
      while (least_total < kDenseLimit && best_possible(least_total) < worst) ++least_total;
    }
  }
  if (passing) {
    for (std::size_t k = 0; k < touched_count; ++k) slot[touched[k]] = 0;
    state.touched_count = 0;
    state.clean = true;
  }

  std::sort_heap(best.begin(), best.end(), better);
  std::vector<Match> matches;
  matches.reserve(best.size());
  for (std::size_t i = 0; i < best.size(); ++i) {
    matches.push_back({best[i].key, static_cast<std::uint32_t>(i), best[i].doc});
  }
  return finish_matches(source, q, n, matches);
}

template <typename Keys>
SearchIndex build_any(const Keys& roman_keys, std::uint8_t use_similarity,
                      std::size_t min_gram_size, std::size_t max_gram_size) {
  std::vector<std::string_view> views(roman_keys.begin(), roman_keys.end());
  SearchIndex out;
  if (symspell_chosen()) {
    out.variant().emplace<SymSpellIndex>(SymSpellIndex::build(views, use_similarity));
  } else {
    out.variant().emplace<NgramSearchIndex>(
        NgramSearchIndex::build(views, use_similarity != 0, min_gram_size, max_gram_size));
  }
  return out;
}

}  // namespace

double similarity(std::string_view a, std::string_view b) {
  std::u32string ca;
  std::u32string cb;
  decode_chars(a, ca);
  decode_chars(b, cb);
  std::vector<std::size_t> row;
  return similarity_of(ca, cb, row);
}

std::vector<std::pair<std::string, std::size_t>> ngram_counts(std::string_view text,
                                                              std::size_t n) {
  std::string padded;
  std::vector<GramCount> grams;
  count_grams(text, n, padded, grams);
  std::vector<std::pair<std::string, std::size_t>> out;
  out.reserve(grams.size());
  for (const GramCount& g : grams) out.emplace_back(std::string(g.gram), g.count);
  return out;
}

std::string chars_without(std::span<const char32_t> chars, std::size_t skip, bool skip_second,
                          std::size_t second) {
  std::string out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i == skip || (skip_second && i == second)) continue;
    append_char(out, chars[i]);
  }
  return out;
}

std::vector<std::string> delete_keys(std::string_view text, std::size_t max_deletions) {
  std::u32string chars;
  decode_chars(text, chars);
  std::vector<std::string> out;
  delete_keys_of(text, chars, max_deletions, out);
  return out;
}

NgramSearchIndex NgramSearchIndex::build(std::span<const std::string_view> roman_keys,
                                         bool use_similarity, std::size_t min_gram_size,
                                         std::size_t max_gram_size) {
  NgramSearchIndex index;
  index.min_gram_size = min_gram_size;
  index.max_gram_size = max_gram_size;
  index.use_similarity = use_similarity;
  index.roman_by_key.reserve(roman_keys.size());
  std::vector<std::vector<std::pair<double, std::string>>*> lists;
  if (min_gram_size <= max_gram_size) {
    for (std::size_t n = min_gram_size;; ++n) {
      auto& docs = index.documents[n];
      docs.reserve(roman_keys.size());
      lists.push_back(&docs);
      if (n == max_gram_size) break;
    }
  }

  // First every key's grams, each as (list number, count), so that each
  // posting list is then filled once at its final size, in document order.
  std::vector<PostingList*> lists_by_number;
  TextMap<std::uint32_t> long_gram_numbers;
  const auto number_of = [&](std::string_view gram) -> std::uint32_t {
    auto it = index.postings.find(gram);
    if (it == index.postings.end()) it = index.postings.emplace(gram, PostingList{}).first;
    lists_by_number.push_back(&it->second);
    return static_cast<std::uint32_t>(lists_by_number.size() - 1);
  };
  struct Pending {
    std::uint32_t list;
    std::uint32_t count;
  };
  std::vector<Pending> pending;
  std::vector<std::size_t> pending_end;  // per document and size, in that order
  pending.reserve(roman_keys.size() * lists.size() * 10);
  pending_end.reserve(roman_keys.size() * lists.size());

  ShortGramCache cache;
  std::string padded;
  std::vector<GramCount> grams;
  for (std::string_view roman : roman_keys) {
    const std::string key = normalize(roman);
    if (!index.roman_by_key.try_emplace(key, roman).second) continue;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      count_grams(key, min_gram_size + i, padded, grams);
      for (const GramCount& g : grams) {
        std::uint32_t number = 0;
        if (g.gram.size() <= ShortGramCache::kMaxBytes) {
          std::uint32_t& cached = cache.slot(g);
          if (cached == 0) cached = number_of(g.gram) + 1;
          number = cached - 1;
        } else {
          auto it = long_gram_numbers.find(g.gram);
          if (it == long_gram_numbers.end()) {
            it = long_gram_numbers.emplace(std::string(g.gram), number_of(g.gram)).first;
          }
          number = it->second;
        }
        pending.push_back({number, static_cast<std::uint32_t>(std::min<std::size_t>(
                                       g.count, std::numeric_limits<std::uint32_t>::max()))});
      }
      pending_end.push_back(pending.size());
      lists[i]->emplace_back(norm_of(grams), key);
    }
  }

  std::vector<std::size_t> sizes(lists_by_number.size(), 0);
  for (const Pending& p : pending) ++sizes[p.list];
  for (std::size_t k = 0; k < sizes.size(); ++k) lists_by_number[k]->reserve(sizes[k]);
  std::size_t at = 0;
  for (std::size_t slot = 0; slot < pending_end.size(); ++slot) {
    const std::size_t doc = lists.empty() ? 0 : slot / lists.size();
    for (; at < pending_end[slot]; ++at) {
      lists_by_number[pending[at].list]->emplace_back(doc, pending[at].count);
    }
  }
  return index;
}

std::vector<ScoredKey> NgramSearchIndex::get_with_size(std::string_view q, std::size_t n) const {
  return search_one_size(IndexSource{*this}, q, n);
}

std::vector<ScoredKey> NgramSearchIndex::search(std::string_view q) const {
  if (max_gram_size < min_gram_size) return {};
  // Sizes without a document list answer nothing, so only the listed ones are tried.
  auto it = documents.upper_bound(max_gram_size);
  const auto first = documents.lower_bound(min_gram_size);
  while (it != first) {
    --it;
    std::vector<ScoredKey> found = get_with_size(q, it->first);
    if (!found.empty()) return found;
  }
  return {};
}

SymSpellIndex SymSpellIndex::build(std::span<const std::string_view> roman_keys,
                                   std::uint8_t use_similarity) {
  SymSpellIndex index;
  index.use_similarity = use_similarity;
  index.item_by_key.reserve(roman_keys.size());
  index.items.reserve(roman_keys.size());
  // Most delete keys are distinct, so their upper bound sizes the map once.
  std::size_t expected_deletes = 0;
  for (std::string_view roman : roman_keys) {
    const auto length =
        static_cast<std::uint64_t>(std::count_if(roman.begin(), roman.end(), [](char c) {
          return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    expected_deletes += static_cast<std::size_t>(
        length > kMaxDeleteChars ? 1 : 1 + length + length * (length - (length > 0)) / 2);
  }
  index.deletes.reserve(expected_deletes);
  std::u32string chars;
  std::vector<std::string> keys;
  for (std::string_view roman : roman_keys) {
    std::string key = normalize(roman);
    const std::size_t item = index.items.size();
    if (!index.item_by_key.try_emplace(key, item).second) continue;
    decode_chars(key, chars);
    delete_keys_of(key, chars, chars.size() <= kMaxDeleteChars ? index.max_edit_distance : 0, keys);
    for (std::string& delete_key : keys) {
      index.deletes.try_emplace(std::move(delete_key)).first->second.push_back(item);
    }
    index.items.push_back({std::move(key), std::string(roman)});
  }
  return index;
}

std::vector<ScoredKey> SymSpellIndex::search(std::string_view q) const {
  std::vector<std::size_t> candidates;
  if (auto it = item_by_key.find(q); it != item_by_key.end()) candidates.push_back(it->second);
  std::u32string query_chars;
  decode_chars(q, query_chars);
  if (query_chars.size() <= kMaxDeleteChars) {
    std::vector<std::string> keys;
    delete_keys_of(q, query_chars, max_edit_distance, keys);
    for (const std::string& key : keys) {
      auto it = deletes.find(key);
      if (it != deletes.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  struct Scored {
    double score;
    const SymSpellItem* item;
  };
  std::vector<Scored> scored;
  EditScratch scratch;
  for (std::size_t id : candidates) {
    if (id >= items.size()) continue;  // a damaged cached index
    const SymSpellItem& item = items[id];
    if (use_similarity != 0) {
      decode_chars(item.normalized_key, scratch.other);
      const double score = similarity_of(scratch.other, query_chars, scratch.row);
      if (score >= kMinScore) scored.push_back({score, &item});
    } else if (item.normalized_key == q) {
      scored.push_back({1.0, &item});
    }
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    const std::int64_t ka = total_order_key(a.score);
    const std::int64_t kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    if (a.item->normalized_key != b.item->normalized_key) {
      return a.item->normalized_key < b.item->normalized_key;
    }
    return a.item->roman < b.item->roman;
  });

  std::vector<ScoredKey> out;
  out.reserve(scored.size());
  for (const Scored& s : scored) out.emplace_back(s.score, s.item->roman);
  return out;
}

SearchIndex SearchIndex::build(std::span<const std::string_view> roman_keys,
                               std::uint8_t use_similarity, std::size_t min_gram_size,
                               std::size_t max_gram_size) {
  return build_any(roman_keys, use_similarity, min_gram_size, max_gram_size);
}

SearchIndex SearchIndex::build(std::span<const std::string> roman_keys, std::uint8_t use_similarity,
                               std::size_t min_gram_size, std::size_t max_gram_size) {
  return build_any(roman_keys, use_similarity, min_gram_size, max_gram_size);
}

void SearchIndex::prepare_thread() const {
  if (view_ && view_->dense_searchable()) prepare_dense_scratch(*view_);
}

std::vector<ScoredKey> SearchIndex::search(std::string_view normalized_key) const {
  if (view_) return view_->search(normalized_key);
  return std::visit([&](const auto& index) { return index.search(normalized_key); }, index_);
}


// ---------------------------------------------------------------------------
// The n-gram index read in place

namespace {

constexpr std::uint8_t kViewMagic[4] = {'N', 'G', 'V', '1'};
constexpr std::size_t kViewHeaderSize = 48;
constexpr std::size_t kDocRecordSize = 16;
constexpr std::size_t kGramRecordSize = 16;
constexpr std::size_t kPostingRecordSize = 8;
// Gram sizes a view may hold; real builds use 2 and 3.
constexpr std::size_t kMaxViewSizes = 16;

using vanterol_support::load_u32le;
using vanterol_support::load_u64le;

void put_u32(std::vector<std::uint8_t>& out, std::uint64_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  vanterol_support::store_u32le(out.data() + at, static_cast<std::uint32_t>(v));
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

std::uint64_t keys_digest(std::span<const std::string_view> roman_keys) {
  // FNV-1a over each key's length and bytes.
  std::uint64_t h = 0xCBF29CE484222325ull;
  auto add = [&h](std::uint8_t b) {
    h ^= b;
    h *= 0x100000001B3ull;
  };
  for (std::string_view key : roman_keys) {
    for (int i = 0; i < 4; ++i) add(static_cast<std::uint8_t>(key.size() >> (8 * i)));
    for (char c : key) add(static_cast<std::uint8_t>(c));
  }
  return h;
}

std::vector<std::uint8_t> write_ngram_view(const NgramSearchIndex& index,
                                           std::uint64_t digest) {
  if (index.min_gram_size > index.max_gram_size ||
      index.max_gram_size - index.min_gram_size >= kMaxViewSizes) {
    return {};
  }
  const auto first = index.documents.find(index.min_gram_size);
  if (first == index.documents.end()) return {};
  const auto& docs = first->second;
  for (std::size_t n = index.min_gram_size; n <= index.max_gram_size; ++n) {
    const auto it = index.documents.find(n);
    if (it == index.documents.end() || it->second.size() != docs.size()) return {};
    for (std::size_t d = 0; d < docs.size(); ++d) {
      if (it->second[d].second != docs[d].second) return {};
    }
  }
  std::vector<std::uint8_t> texts;
  auto text = [&texts](std::string_view s) {
    const std::size_t at = texts.size();
    texts.insert(texts.end(), s.begin(), s.end());
    return at;
  };
  std::vector<std::uint8_t> doc_records, norms, gram_records, postings;
  for (const auto& [norm, key] : docs) {
    const auto roman = index.roman_by_key.find(key);
    if (roman == index.roman_by_key.end()) return {};
    put_u32(doc_records, text(key));
    put_u32(doc_records, key.size());
    put_u32(doc_records, text(roman->second));
    put_u32(doc_records, roman->second.size());
  }
  for (std::size_t n = index.min_gram_size; n <= index.max_gram_size; ++n) {
    for (const auto& [norm, key] : index.documents.at(n)) put_u64(norms, std::bit_cast<std::uint64_t>(norm));
  }
  std::vector<std::string_view> grams;
  grams.reserve(index.postings.size());
  for (const auto& [gram, list] : index.postings) grams.push_back(gram);
  std::sort(grams.begin(), grams.end());
  std::uint64_t posting_count = 0;
  for (std::string_view gram : grams) {
    const PostingList& list = index.postings.find(gram)->second;
    put_u32(gram_records, text(gram));
    put_u32(gram_records, gram.size());
    put_u32(gram_records, posting_count);
    put_u32(gram_records, list.size());
    for (const auto& [doc, count] : list) {
      if (doc > UINT32_MAX || count > UINT32_MAX) return {};
      put_u32(postings, doc);
      put_u32(postings, count);
    }
    posting_count += list.size();
  }
  if (docs.size() > UINT32_MAX || grams.size() > UINT32_MAX || posting_count > UINT32_MAX ||
      texts.size() > UINT32_MAX) {
    return {};
  }
  std::vector<std::uint8_t> out(kViewMagic, kViewMagic + 4);
  put_u32(out, index.use_similarity ? 1 : 0);
  put_u64(out, digest);
  put_u32(out, docs.size());
  put_u32(out, grams.size());
  put_u32(out, posting_count);
  put_u32(out, index.min_gram_size);
  put_u32(out, index.max_gram_size);
  put_u32(out, texts.size());
  put_u64(out, 0);
  for (const auto* part : {&doc_records, &norms, &gram_records, &postings, &texts}) {
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

std::optional<NgramSearchView> NgramSearchView::open(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kViewHeaderSize || !std::equal(kViewMagic, kViewMagic + 4, bytes.begin())) {
    return std::nullopt;
  }
  const std::uint8_t* h = bytes.data();
  const std::uint32_t similarity = load_u32le(h + 4);
  const std::uint64_t docs = load_u32le(h + 16), grams = load_u32le(h + 20),
                      postings = load_u32le(h + 24), min_gram = load_u32le(h + 28),
                      max_gram = load_u32le(h + 32), text_size = load_u32le(h + 36);
  if (similarity > 1 || min_gram > max_gram || max_gram - min_gram >= kMaxViewSizes) {
    return std::nullopt;
  }
  const std::uint64_t sizes = max_gram - min_gram + 1;
  const std::uint64_t expected = kViewHeaderSize + kDocRecordSize * docs + 8 * sizes * docs +
                                 kGramRecordSize * grams + kPostingRecordSize * postings +
                                 text_size;
  if (expected != bytes.size()) return std::nullopt;

  NgramSearchView view;
  view.keys_digest_ = load_u64le(h + 8);
  view.docs_ = static_cast<std::size_t>(docs);
  view.grams_ = static_cast<std::size_t>(grams);
  view.min_gram_ = static_cast<std::size_t>(min_gram);
  view.max_gram_ = static_cast<std::size_t>(max_gram);
  view.use_similarity_ = similarity == 1;
  view.doc_records_ = h + kViewHeaderSize;
  view.norms_ = view.doc_records_ + kDocRecordSize * docs;
  view.gram_records_ = view.norms_ + 8 * sizes * docs;
  view.posting_records_ = view.gram_records_ + kGramRecordSize * grams;
  view.texts_ = bytes.subspan(bytes.size() - static_cast<std::size_t>(text_size));

  auto in_text = [&](const std::uint8_t* record) {
    return std::uint64_t{load_u32le(record)} + load_u32le(record + 4) <= text_size;
  };
  for (std::size_t d = 0; d < view.docs_; ++d) {
    const std::uint8_t* r = view.doc_records_ + kDocRecordSize * d;
    if (!in_text(r) || !in_text(r + 8)) return std::nullopt;
  }
  std::string_view previous;
  for (std::size_t g = 0; g < view.grams_; ++g) {
    const std::uint8_t* r = view.gram_records_ + kGramRecordSize * g;
    if (!in_text(r)) return std::nullopt;
    if (std::uint64_t{load_u32le(r + 8)} + load_u32le(r + 12) > postings) return std::nullopt;
    const std::string_view gram = view.text(load_u32le(r), load_u32le(r + 4));
    if (g > 0 && !(previous < gram)) return std::nullopt;
    previous = gram;
  }
  for (std::uint64_t i = 0; i < postings; ++i) {
    if (load_u32le(view.posting_records_ + kPostingRecordSize * i) >= docs) return std::nullopt;
  }
  // What the dense search relies on, true of every written index: postings
  // in document order with counts of at least 1, and norms of at least 1.
  bool dense = true;
  for (std::size_t g = 0; g < view.grams_ && dense; ++g) {
    const std::uint8_t* r = view.gram_records_ + kGramRecordSize * g;
    const std::uint8_t* p = view.posting_records_ + kPostingRecordSize * load_u32le(r + 8);
    for (std::uint32_t k = 0; k < load_u32le(r + 12); ++k, p += kPostingRecordSize) {
      const std::uint32_t count = load_u32le(p + 4);
      if (count == 0 || (k > 0 && load_u32le(p) <= load_u32le(p - kPostingRecordSize))) {
        dense = false;
        break;
      }
      view.max_count_ = std::max(view.max_count_, count);
    }
  }
  for (std::uint64_t i = 0; i < sizes * docs && dense; ++i) {
    const double norm = std::bit_cast<double>(load_u64le(view.norms_ + 8 * i));
    if (!(norm >= 1.0 && norm <= std::numeric_limits<double>::max())) dense = false;
  }
  view.dense_ = dense;
  return view;
}

std::string_view NgramSearchView::text(std::size_t offset, std::size_t length) const {
  return {reinterpret_cast<const char*>(texts_.data()) + offset, length};
}

std::string_view NgramSearchView::document_key(std::size_t doc) const {
  const std::uint8_t* r = doc_records_ + kDocRecordSize * doc;
  return text(load_u32le(r), load_u32le(r + 4));
}

std::string_view NgramSearchView::document_roman(std::size_t doc) const {
  const std::uint8_t* r = doc_records_ + kDocRecordSize * doc;
  return text(load_u32le(r + 8), load_u32le(r + 12));
}


std::span<const std::uint8_t> NgramSearchView::postings(std::string_view gram) const {
  std::size_t lo = 0, hi = grams_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* r = gram_records_ + kGramRecordSize * mid;
    const std::string_view stored = text(load_u32le(r), load_u32le(r + 4));
    if (stored < gram) {
      lo = mid + 1;
    } else if (gram < stored) {
      hi = mid;
    } else {
      return {posting_records_ + kPostingRecordSize * load_u32le(r + 8),
              kPostingRecordSize * std::size_t{load_u32le(r + 12)}};
    }
  }
  return {};
}

std::vector<ScoredKey> NgramSearchView::get_with_size(std::string_view q, std::size_t n) const {
  if (auto found = dense_search(*this, q, n)) return std::move(*found);
  return search_one_size(ViewSource{*this}, q, n);
}

std::vector<ScoredKey> NgramSearchView::search(std::string_view q) const {
  for (std::size_t n = max_gram_ + 1; n-- > min_gram_;) {
    std::vector<ScoredKey> found = get_with_size(q, n);
    if (!found.empty()) return found;
  }
  return {};
}

NgramSearchIndex NgramSearchView::to_index() const {
  NgramSearchIndex index;
  index.min_gram_size = min_gram_;
  index.max_gram_size = max_gram_;
  index.use_similarity = use_similarity_;
  for (std::size_t d = 0; d < docs_; ++d) {
    index.roman_by_key.emplace(document_key(d), document_roman(d));
  }
  for (std::size_t n = min_gram_; n <= max_gram_; ++n) {
    auto& docs = index.documents[n];
    for (std::size_t d = 0; d < docs_; ++d) docs.emplace_back(norm(n, d), document_key(d));
  }
  for (std::size_t g = 0; g < grams_; ++g) {
    const std::uint8_t* r = gram_records_ + kGramRecordSize * g;
    auto& list = index.postings[std::string(text(load_u32le(r), load_u32le(r + 4)))];
    const std::span<const std::uint8_t> run(posting_records_ + kPostingRecordSize * load_u32le(r + 8),
                                            kPostingRecordSize * std::size_t{load_u32le(r + 12)});
    ViewSource::each(run, [&list](std::size_t doc, std::size_t count) {
      list.emplace_back(doc, count);
    });
  }
  return index;
}

SearchIndex SearchIndex::build_or_view(std::span<const std::string_view> roman_keys,
                                       std::uint8_t use_similarity, std::size_t min_gram_size,
                                       std::size_t max_gram_size, const NgramSearchView* view) {
  if (view != nullptr && !symspell_chosen() && view->min_gram_size() == min_gram_size &&
      view->max_gram_size() == max_gram_size && view->use_similarity() == (use_similarity != 0) &&
      keys_digest(roman_keys) == view->keys_digest()) {
    SearchIndex out;
    out.view_ = *view;
    return out;
  }
  return build(roman_keys, use_similarity, min_gram_size, max_gram_size);
}

SearchIndex SearchIndex::build_or_view(std::span<const std::string> roman_keys,
                                       std::uint8_t use_similarity, std::size_t min_gram_size,
                                       std::size_t max_gram_size, const NgramSearchView* view) {
  const std::vector<std::string_view> keys(roman_keys.begin(), roman_keys.end());
  return build_or_view(std::span<const std::string_view>(keys), use_similarity, min_gram_size,
                       max_gram_size, view);
}

}  // namespace vanterol_core::roman_lookup::search_index
