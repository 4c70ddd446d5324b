// The n-gram index built in memory from the roman keys: per gram size each
// document's norm and normalised key, and per gram its postings in document
// order, each list filled once at its final size. Searching it is the
// posting-by-posting search.
#include <limits>

#include "search_index_internal.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"

namespace vanterol_core::roman_lookup::search_index {

namespace {

using detail::GramCount;
using detail::PostingList;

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

// The postings of a build, gathered first as every key's grams, each as
// (list number, count), so that each posting list is then filled once at its
// final size, in document order.
class PostingGather {
 public:
  PostingGather(NgramSearchIndex& index, std::size_t documents, std::size_t sizes)
      : index_(index), sizes_(sizes) {
    pending_.reserve(documents * sizes * 10);
    pending_end_.reserve(documents * sizes);
  }

  // The grams of one document at one size, sizes in order per document.
  void add(const std::vector<GramCount>& grams) {
    for (const GramCount& g : grams) {
      pending_.push_back({number_of(g), static_cast<std::uint32_t>(std::min<std::size_t>(
                                            g.count, std::numeric_limits<std::uint32_t>::max()))});
    }
    pending_end_.push_back(pending_.size());
  }

  void fill() {
    std::vector<std::size_t> sizes(lists_by_number_.size(), 0);
    for (const Pending& p : pending_) ++sizes[p.list];
    for (std::size_t k = 0; k < sizes.size(); ++k) lists_by_number_[k]->reserve(sizes[k]);
    std::size_t at = 0;
    for (std::size_t slot = 0; slot < pending_end_.size(); ++slot) {
      const std::size_t doc = sizes_ == 0 ? 0 : slot / sizes_;
      for (; at < pending_end_[slot]; ++at) {
        lists_by_number_[pending_[at].list]->emplace_back(doc, pending_[at].count);
      }
    }
  }

 private:
  struct Pending {
    std::uint32_t list;
    std::uint32_t count;
  };

  std::uint32_t new_number(std::string_view gram) {
    auto it = index_.postings.find(gram);
    if (it == index_.postings.end()) it = index_.postings.emplace(gram, PostingList{}).first;
    lists_by_number_.push_back(&it->second);
    return static_cast<std::uint32_t>(lists_by_number_.size() - 1);
  }

  std::uint32_t number_of(const GramCount& g) {
    if (g.gram.size() <= ShortGramCache::kMaxBytes) {
      std::uint32_t& cached = cache_.slot(g);
      if (cached == 0) cached = new_number(g.gram) + 1;
      return cached - 1;
    }
    auto it = long_gram_numbers_.find(g.gram);
    if (it == long_gram_numbers_.end()) {
      it = long_gram_numbers_.emplace(std::string(g.gram), new_number(g.gram)).first;
    }
    return it->second;
  }

  NgramSearchIndex& index_;
  std::size_t sizes_;
  std::vector<PostingList*> lists_by_number_;
  TextMap<std::uint32_t> long_gram_numbers_;
  ShortGramCache cache_;
  std::vector<Pending> pending_;
  std::vector<std::size_t> pending_end_;  // per document and size, in that order
};

}  // namespace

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

  PostingGather gather(index, roman_keys.size(), lists.size());
  std::string padded;
  std::vector<GramCount> grams;
  for (std::string_view roman : roman_keys) {
    const std::string key = normalization::normalize(roman);
    if (!index.roman_by_key.try_emplace(key, roman).second) continue;
    for (std::size_t i = 0; i < lists.size(); ++i) {
      detail::count_grams(key, min_gram_size + i, padded, grams);
      gather.add(grams);
      lists[i]->emplace_back(detail::norm_of(grams), key);
    }
  }
  gather.fill();
  return index;
}

std::vector<ScoredKey> NgramSearchIndex::get_with_size(std::string_view q, std::size_t n) const {
  return detail::search_one_size(detail::IndexSource{*this}, q, n);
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

}  // namespace vanterol_core::roman_lookup::search_index
