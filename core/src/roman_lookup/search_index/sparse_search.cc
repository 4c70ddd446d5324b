// The n-gram search posting by posting, over the index in memory or its
// view alike: each query gram's postings add the product of the counts to
// the document's total (integer totals, so that the score does not depend on
// the order of accumulation), and the cosine scores go to finish_matches.
// Documents are ordered by the position they were first reached at.
#include <algorithm>
#include <limits>

#include "search_index_internal.h"

namespace vanterol_core::roman_lookup::search_index::detail {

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

template std::vector<ScoredKey> search_one_size<IndexSource>(const IndexSource&, std::string_view,
                                                             std::size_t);
template std::vector<ScoredKey> search_one_size<ViewSource>(const ViewSource&, std::string_view,
                                                            std::size_t);

}  // namespace vanterol_core::roman_lookup::search_index::detail
