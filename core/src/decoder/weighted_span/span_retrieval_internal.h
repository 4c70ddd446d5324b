// What span retrieval's files share: the per-thread hit table, the flags
// that mark an entry's hit, each entry's retrieval rank, and the full pass's
// running list of best hits. Retrieval is split by how the full pass counts:
// span_retrieval.cc counts by entry id (and holds the shortcuts),
// span_retrieval_by_rank.cc counts by the side index's ranks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
#include "vanterol/support/huge_pages.h"

namespace vanterol_core::decoder::weighted_span::detail {

enum : std::uint8_t {
  kKeyExact = 1,
  kExact = 2,
  kAlias = 4,
  kInFirstSet = 8,   // the full pass's set, or the shortcuts' exact set
  kInAliasSet = 16,  // the shortcuts' alias set
};

struct Slot {
  std::uint32_t stamp = 0;
  std::uint32_t gram_hits = 0;
  std::uint8_t flags = 0;
};

// One thread's hit table; a decoder is used from several threads at once.
struct RetrievalScratch {
  // Read at random by every key: on huge pages, with the other tables.
  vanterol_support::HugePageVector<Slot> slots;
  std::uint32_t epoch = 0;
  std::size_t limit = 0;  // ids below it live in `slots`
  std::vector<std::uint32_t> touched;
  std::map<std::size_t, Slot> overflow;  // ids past the entry count (broken data)
  // Gram counts of the full pass per entry id below `limit`; cleared at the
  // start of each pass.
  vanterol_support::HugePageVector<std::uint32_t> counts;
  // The side index's posting counts of the full pass by rank, for the ranks
  // in `touched_ranks` (those stamped with `epoch`). Stamp and count side by
  // side: a rank the postings reach costs one cache line, not two.
  struct RankCount {
    std::uint32_t stamp = 0;
    std::uint32_t count = 0;
  };
  vanterol_support::HugePageVector<RankCount> rank_table;
  std::vector<std::uint32_t> touched_ranks;
  // One key's entry ids, written over for each key asked (room kept).
  std::vector<std::size_t> ids;

  void begin(std::size_t entries) {
    limit = std::min<std::size_t>(entries, std::numeric_limits<std::uint32_t>::max());
    if (slots.size() < limit) slots.resize(limit);
    touched.clear();
    touched_ranks.clear();
    overflow.clear();
    if (++epoch == 0) {
      for (auto& s : slots) s.stamp = 0;
      for (auto& r : rank_table) r.stamp = 0;
      epoch = 1;
    }
  }

  void size_rank_tables(std::size_t size) {
    if (rank_table.size() < size) rank_table.resize(size);
  }

  bool counted(std::uint32_t rank) const { return rank_table[rank].stamp == epoch; }

  void count_rank(std::uint32_t rank, std::uint32_t times) {
    RankCount& r = rank_table[rank];
    if (r.stamp != epoch) {
      r = RankCount{epoch, 0};
      touched_ranks.push_back(rank);
    }
    r.count += times;
  }

  Slot& touch(std::size_t id) {
    if (id < limit) {
      Slot& s = slots[id];
      if (s.stamp != epoch) {
        s = Slot{epoch, 0, 0};
        touched.push_back(static_cast<std::uint32_t>(id));
      }
      return s;
    }
    return touch_overflow(id);
  }
  // Out of line: broken data only, and the map would keep touch() from
  // being inlined.
  Slot& touch_overflow(std::size_t id);
};

inline RetrievalScratch& thread_scratch() {
  thread_local RetrievalScratch scratch;
  return scratch;
}


// Each entry's retrieval rank, from the side index or computed at build.
struct Ranks {
  const std::vector<std::uint32_t>& owned;
  const roman_lookup::SideIndexView* side;

  bool empty() const { return side == nullptr && owned.empty(); }
  std::size_t size() const { return side ? side->entry_count() : owned.size(); }
  std::uint32_t operator[](std::size_t id) const {
    return side ? side->rank_of(id) : owned[id];
  }
};

// Cuts up to this size are kept in a short sorted list by the full pass.
inline constexpr std::size_t kMaxShortCut = 64;

// With the side index, a gram whose postings reach this share of the entries
// is summed densely; the others are counted entry by entry while they reach
// no more than a kSparsePostingShare-th in all (times the posting terms
// each counted entry is searched in). Past that the kept count tables cost
// less: the next key's spans share most of their grams.
inline constexpr std::size_t kDenseRunShare = 32;
inline constexpr std::size_t kSparsePostingShare = 32;

// Whether an entry is not in the first set (or not met at all): what the
// full pass offers by its gram count alone.
inline bool unmarked(const RetrievalScratch& scratch, std::size_t id) {
  const Slot& s = scratch.slots[id];
  return s.stamp != scratch.epoch || (s.flags & kInFirstSet) == 0;
}

// A marked entry's key: its flags above its gram count.
inline std::uint64_t marked_primary(const Slot& s, std::uint64_t count) {
  return (std::uint64_t{(s.flags & kKeyExact) != 0} << 63) |
         (std::uint64_t{(s.flags & kExact) != 0} << 62) |
         (std::uint64_t{(s.flags & kAlias) != 0} << 61) | (std::uint64_t{s.gram_hits} + count);
}

// The full pass's best `cut` entries so far, in order: the larger key first
// (flags above the gram count), then the smaller rank.
class BestHits {
 public:
  explicit BestHits(std::size_t cut) : cut_(cut) { best_.reserve(cut + 1); }

  // Most offers are turned away by the last kept key alone, so that test
  // stays inline.
  void offer(std::uint64_t primary, std::uint32_t rank, std::uint32_t id) {
    const Key k{primary, rank, id};
    if (best_.size() == cut_ && !before(k, best_.back())) return;
    insert(k);
  }
  bool full() const { return best_.size() == cut_; }
  // The last kept key when the list is full, else 0: no key at or below it
  // can enter.
  std::uint64_t floor() const { return full() && !best_.empty() ? best_.back().primary : 0; }

  std::vector<RetrievalHit> hits(const RetrievalScratch& scratch) const {
    std::vector<RetrievalHit> out;
    out.reserve(best_.size());
    for (const Key& k : best_) {
      RetrievalHit hit;
      hit.entry_id = k.id;
      const std::uint8_t f = unmarked(scratch, k.id) ? std::uint8_t{0} : scratch.slots[k.id].flags;
      hit.signals.key_exact = (f & kKeyExact) != 0;
      hit.signals.exact = (f & kExact) != 0;
      hit.signals.alias = (f & kAlias) != 0;
      hit.signals.gram_hits = k.primary & ((std::uint64_t{1} << 61) - 1);
      out.push_back(hit);
    }
    return out;
  }

 private:
  struct Key {
    std::uint64_t primary;
    std::uint32_t rank;
    std::uint32_t id;
  };
  static bool before(const Key& a, const Key& b) {
    return a.primary != b.primary ? a.primary > b.primary : a.rank < b.rank;
  }
  void insert(const Key& k);
  std::size_t cut_;
  std::vector<Key> best_;
};

// The distinct grams of a full pass, each with how often the variants hold it.
using GramTimes = std::vector<std::pair<std::string, std::uint32_t>>;

// The full pass over the side index's ranks, the keys already marked in
// `scratch` (no id past the entry count): the best `cut` hits, or nothing
// when `over_budget` says so between grams. `decoder` is the decoder's
// serial, which keys the dense tops it remembers.
std::optional<std::vector<RetrievalHit>> full_pass_by_rank(
    RetrievalScratch& scratch, const roman_lookup::SideIndexView& side, std::uint64_t decoder,
    const GramTimes& grams, std::size_t cut, const std::function<bool()>& over_budget);

}  // namespace vanterol_core::decoder::weighted_span::detail
