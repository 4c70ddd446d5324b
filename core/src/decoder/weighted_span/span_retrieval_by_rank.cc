// The full pass of span retrieval over the side index's ranks: the counts
// are kept by rank, the postings already renumbered. When the exact and
// alias keys mark a whole cut, only their entries are counted (the marked
// pick). Otherwise the grams that list many entries (the side index's
// columns and long runs) are dense terms; the short runs are counted entry
// by entry and the best of the entries that only dense terms reach come from
// the terms' top, remembered per set of terms (the sparse pick). When the
// short runs are long in all, or counts could wrap, everything is summed
// over every entry instead and picked block by block in rank order (the
// dense pick); where the grams' most listed counts bound every sum below
// 2^15, a 16-bit sum is made from one of the last few, changed by the grams
// it differs in (count tables kept across keys, below).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "span_retrieval_internal.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::decoder::weighted_span::detail {

namespace {

// counts[r] += times * column[r] for every rank below n (or = when
// `store`), in fixed-size blocks the compiler turns into vector
// instructions. Narrow counts are only used where no sum can pass them.
template <typename Count>
void add_column(Count* __restrict counts, const std::uint8_t* __restrict column, std::size_t n,
                std::uint32_t times, bool store) {
  constexpr std::size_t kLanes = 64;
  const auto t = static_cast<Count>(times);
  std::size_t r = 0;
  if (store) {
    for (; r + kLanes <= n; r += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        counts[r + j] = static_cast<Count>(t * column[r + j]);
      }
    }
    for (; r < n; ++r) counts[r] = static_cast<Count>(t * column[r]);
  } else if (times == 1) {
    for (; r + kLanes <= n; r += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        counts[r + j] = static_cast<Count>(counts[r + j] + column[r + j]);
      }
    }
  } else {
    for (; r + kLanes <= n; r += kLanes) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        counts[r + j] = static_cast<Count>(counts[r + j] + t * column[r + j]);
      }
    }
  }
  for (; r < n; ++r) counts[r] = static_cast<Count>(counts[r] + t * column[r]);
}

// Whether some count of counts[0..64) may be above `low`: the bits of all
// of them or-ed together are at least the largest.
template <typename Count>
bool block_may_pass(const Count* counts, std::uint64_t low) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(counts);
  auto word = [bytes](std::size_t k) {
    std::uint64_t w;
    std::memcpy(&w, bytes + 8 * k, 8);
    return w;
  };
  // Four words at a time, each into its own accumulator.
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
  for (std::size_t k = 0; k < 64 * sizeof(Count) / 8; k += 4) {
    a |= word(k);
    b |= word(k + 1);
    c |= word(k + 2);
    d |= word(k + 3);
  }
  std::uint64_t any = a | b | c | d;
  if constexpr (sizeof(Count) == 2) any |= any >> 32, any |= any >> 16, any &= 0xFFFF;
  if constexpr (sizeof(Count) == 4) any |= any >> 32, any &= 0xFFFFFFFFu;
  return any > low;
}

// Eight 16-bit counts side by side, for the compiler's vector instructions,
// as signed lanes: plain SSE2 takes the signed maximum of eight in one
// instruction (the unsigned one in two), and it is exact here, since no
// 16-bit table holds a count past 2^15 (see kNarrowOccurrences below).
using Lanes16 = std::int16_t __attribute__((vector_size(16)));

inline Lanes16 lanes_max(Lanes16 a, Lanes16 b) { return a > b ? a : b; }

// Whether some 16-bit count of counts[0..64) is above `low`, exactly: the
// largest of each lane against `low`. An exact test enters fewer blocks
// than the or-ed bits, which can double the largest.
template <>
[[gnu::always_inline]] inline bool block_may_pass(const std::uint16_t* counts, std::uint64_t low) {
  if (low >= 0x7FFF) return false;
  auto at = [counts](std::size_t k) {
    Lanes16 v;
    std::memcpy(&v, counts + 8 * k, sizeof v);
    return v;
  };
  // A tree of maxima, so that no lane waits on a long chain.
  const Lanes16 all = lanes_max(lanes_max(lanes_max(at(0), at(1)), lanes_max(at(2), at(3))),
                                lanes_max(lanes_max(at(4), at(5)), lanes_max(at(6), at(7))));
  const Lanes16 above = all > static_cast<std::int16_t>(low) - Lanes16{};
  std::uint64_t words[2];
  std::memcpy(words, &above, sizeof words);
  return (words[0] | words[1]) != 0;
}

// Whether some count of counts[base..stop) may be above `low`; a range of
// 64 is judged by block_may_pass, a shorter last one count by count. Inline:
// the scans ask it of every block.
template <typename Count>
[[gnu::always_inline]] inline bool range_may_pass(const Count* counts, std::size_t base, std::size_t stop, std::uint64_t low) {
  if (stop == base + 64) return block_may_pass(counts + base, low);
  std::uint32_t top = 0;
  for (std::size_t r = base; r < stop; ++r) top = std::max<std::uint32_t>(top, counts[r]);
  return top > low;
}

// select_full_pass over counts kept by rank. Scanning in rank order, an
// unmarked entry enters a full list only with a count above the last kept
// one: at an equal count every kept entry has the smaller rank (marked
// entries, with their flags, outrank any count).
template <typename Count>
std::vector<RetrievalHit> select_full_pass_by_rank(RetrievalScratch& scratch, std::size_t cut,
                                                   const roman_lookup::SideIndexView& side,
                                                   const Count* counts) {
  constexpr std::size_t kBlock = 64;
  const std::size_t n = scratch.limit;
  if (cut == 0) return {};

  BestHits best(cut);

  for (std::uint32_t id : scratch.touched) {
    const Slot& s = scratch.slots[id];
    if ((s.flags & kInFirstSet) == 0) continue;
    const std::uint32_t rank = side.rank_of(id);
    const std::uint64_t primary = marked_primary(s, counts[rank]);
    best.offer(primary, rank, id);
  }
  // Counts at or below this cannot enter the list.
  std::uint64_t low = best.floor();
  for (std::size_t base = 0; base < n; base += kBlock) {
    const std::size_t stop = std::min(n, base + kBlock);
    if (!range_may_pass(counts, base, stop, low)) continue;
    for (std::size_t r = base; r < stop; ++r) {
      if (counts[r] <= low) continue;
      const std::uint32_t id = side.id_at(r);
      if (!unmarked(scratch, id)) continue;
      best.offer(counts[r], static_cast<std::uint32_t>(r), id);
      low = best.floor();
    }
  }

  return best.hits(scratch);
}

// A gram of the side index that lists many entries, as the full pass counts
// it: a column, or a long run of (rank, times) postings in strictly
// ascending rank (the side index's opening has checked it, so the searches
// below may halve a run).
struct DenseTerm {
  const std::uint8_t* bytes;  // the column, or the postings
  std::uint32_t postings;     // 0 for a column
  std::uint32_t times;        // how often the pass counts the gram
  friend bool operator==(const DenseTerm&, const DenseTerm&) = default;
};

// How often `rank` is listed in the `length` ascending postings at `at`
// (none when `length` is 0): the last posting at or below the rank, found
// by halving without a branch on the comparison.
std::uint32_t listed_at(const std::uint8_t* at, std::size_t length, std::uint32_t rank) {
  if (length == 0) return 0;
  while (length > 1) {
    const std::size_t half = length / 2;
    const std::uint32_t r = vanterol_support::load_u32le(at + 4 * half) & roman_lookup::kSideRankMask;
    at = r <= rank ? at + 4 * half : at;
    length -= half;
  }
  const std::uint32_t v = vanterol_support::load_u32le(at);
  return (v & roman_lookup::kSideRankMask) == rank ? v >> roman_lookup::kSideRankBits : 0u;
}

// A posting term's count at one rank (its postings ascend in rank).
std::uint32_t posting_count(const DenseTerm& t, std::uint32_t rank) {
  return t.times * listed_at(t.bytes, t.postings, rank);
}

// Where each stretch of ranks begins in one long ascending run: a search
// for a rank then halves only the postings of the rank's stretch, some
// six steps fewer than the whole run's. Each thread keeps the guides of
// the runs it searched in a table sized once, one guide per slot, a slot
// chosen by the run's bytes and decoder; a guide is made again when another
// run took its slot.
struct RunGuides {
  static constexpr std::size_t kSlots = 512;
  static constexpr std::size_t kStretches = 64;
  // Runs shorter than this are searched whole: their guide saves less.
  static constexpr std::size_t kShortest = 4 * kStretches;
  struct Key {
    std::uint64_t decoder = 0;  // 0: the slot holds no guide
    const std::uint8_t* bytes = nullptr;
    std::uint32_t shift = 0;  // a rank's stretch is rank >> shift
  };
  std::vector<Key> keys;
  std::vector<std::uint32_t> starts;  // kStretches + 1 positions per slot

  void allocate() {
    keys.resize(kSlots);
    starts.resize(kSlots * (kStretches + 1));
  }
};

RunGuides& run_guides() {
  thread_local RunGuides guides;
  return guides;
}

// The first of the `length` ascending postings at `p` whose rank is at
// least `rank` (`length` when none is).
std::uint32_t first_from(const std::uint8_t* p, std::uint32_t length, std::uint32_t rank) {
  std::uint32_t lo = 0;
  while (length > 0) {
    const std::uint32_t half = length / 2;
    const std::uint32_t r =
        vanterol_support::load_u32le(p + 4 * std::size_t{lo + half}) & roman_lookup::kSideRankMask;
    lo = r < rank ? lo + half + 1 : lo;
    length = r < rank ? length - half - 1 : half;
  }
  return lo;
}

// Fills `starts` for the run: starts[b] is the first posting whose stretch
// is b or later, found by halving (far fewer reads than the run holds), and
// starts[kStretches] the run's length. Postings past the last stretch count
// in it. Returns the shift that gives a rank's stretch.
std::uint32_t make_guide(const DenseTerm& t, std::uint32_t* starts) {
  constexpr std::size_t kStretches = RunGuides::kStretches;
  const std::uint32_t last =
      vanterol_support::load_u32le(t.bytes + 4 * (t.postings - 1)) & roman_lookup::kSideRankMask;
  std::uint32_t shift = 0;
  while ((last >> shift) >= kStretches) ++shift;
  starts[0] = 0;
  for (std::size_t b = 1; b < kStretches; ++b) {
    starts[b] = first_from(t.bytes, t.postings, static_cast<std::uint32_t>(b << shift));
  }
  starts[kStretches] = t.postings;
  return shift;
}

// The guide of one long run of `decoder`, made when its slot holds another.
const std::uint32_t* guide_of(RunGuides& guides, std::uint64_t decoder, const DenseTerm& t,
                              std::uint32_t& shift) {
  if (guides.keys.empty()) guides.allocate();
  const auto spread = (reinterpret_cast<std::uintptr_t>(t.bytes) >> 2) ^ (decoder * 0x9E3779B9u);
  const std::size_t slot = (spread ^ (spread >> 8) ^ (spread >> 16)) % RunGuides::kSlots;
  RunGuides::Key& key = guides.keys[slot];
  std::uint32_t* starts = guides.starts.data() + slot * (RunGuides::kStretches + 1);
  if (key.decoder != decoder || key.bytes != t.bytes) {
    key = RunGuides::Key{decoder, t.bytes, make_guide(t, starts)};
  }
  shift = key.shift;
  return starts;
}

// counts[r] += the term's count at r for every rank r in `ranks`, each
// found within its stretch of the run.
void add_guided_counts(RetrievalScratch::RankCount* table, const std::vector<std::uint32_t>& ranks,
                       std::uint64_t decoder, const DenseTerm& t) {
  std::uint32_t shift = 0;
  const std::uint32_t* starts = guide_of(run_guides(), decoder, t, shift);
  for (const std::uint32_t r : ranks) {
    const std::size_t stretch = std::min<std::size_t>(r >> shift, RunGuides::kStretches - 1);
    const std::uint32_t first = starts[stretch];
    table[r].count += t.times * listed_at(t.bytes + 4 * std::size_t{first},
                                          starts[stretch + 1] - first, r);
  }
}

// The dense terms' summed count at one rank.
std::uint32_t dense_count(const std::vector<DenseTerm>& terms, std::uint32_t rank) {
  std::uint32_t sum = 0;
  for (const DenseTerm& t : terms) {
    sum += t.postings == 0 ? t.times * t.bytes[rank] : posting_count(t, rank);
  }
  return sum;
}

// The rank table's count += the dense terms' count there, for every counted rank
// (those in touched_ranks). A posting term is searched at each such rank
// (a long one within its guide's stretch), or walked once when that is
// shorter, its ranks ascending through the stamps. `decoder` keys the
// guides.
void add_dense_counts(RetrievalScratch& scratch, std::uint64_t decoder,
                      const std::vector<DenseTerm>& terms) {
  const std::vector<std::uint32_t>& ranks = scratch.touched_ranks;
  RetrievalScratch::RankCount* const table = scratch.rank_table.data();
  for (const DenseTerm& t : terms) {
    if (t.postings == 0) {
      for (const std::uint32_t r : ranks) table[r].count += t.times * t.bytes[r];
      continue;
    }
    if (t.postings <= ranks.size() * std::bit_width(t.postings)) {
      const std::uint8_t* p = t.bytes;
      for (std::size_t i = 0; i < t.postings; ++i, p += 4) {
        const std::uint32_t v = vanterol_support::load_u32le(p);
        RetrievalScratch::RankCount& r = table[v & roman_lookup::kSideRankMask];
        if (r.stamp == scratch.epoch) r.count += t.times * (v >> roman_lookup::kSideRankBits);
      }
    } else if (t.postings >= RunGuides::kShortest) {
      add_guided_counts(table, ranks, decoder, t);
    } else {
      for (const std::uint32_t r : ranks) table[r].count += posting_count(t, r);
    }
  }
}

// How a run's postings are added: once each (times 1), taken out once each
// (times 2^16 - 1 on a 16-bit table, which is minus 1 there), or times over.
// The first two spare the multiply that each posting otherwise costs.
enum class Scatter { kOnce, kOutOnce, kTimes };

// How many postings ahead of its adds a scatter asks for their counts.
constexpr std::size_t kCountsAhead = 32;

template <Scatter kHow, typename Count>
void scatter_run(Count* counts, const std::uint8_t* p, std::size_t postings,
                 std::uint32_t times) {
  static_assert(roman_lookup::kSideRankBits == 24);
  auto take = [&](const std::uint8_t* at) {
    Count& c = counts[vanterol_support::load_u32le(at) & roman_lookup::kSideRankMask];
    // The times listed are the posting's high byte (little-endian): one
    // byte load instead of a copy and a shift.
    const std::uint32_t listed = at[3];
    if constexpr (kHow == Scatter::kOnce) c = static_cast<Count>(c + listed);
    if constexpr (kHow == Scatter::kOutOnce) c = static_cast<Count>(c - listed);
    if constexpr (kHow == Scatter::kTimes) c = static_cast<Count>(c + times * listed);
  };
  const auto eight = [&](const std::uint8_t* at) {
    take(at), take(at + 4), take(at + 8), take(at + 12);
    take(at + 16), take(at + 20), take(at + 24), take(at + 28);
  };
  std::size_t i = 0;
  // The counts of the postings kCountsAhead on are fetched meanwhile: each
  // is a random place in a table larger than the nearer caches.
  for (; i + 8 + kCountsAhead <= postings; i += 8, p += 32) {
    for (std::size_t ahead = kCountsAhead; ahead < kCountsAhead + 8; ++ahead) {
      const std::uint32_t rank =
          vanterol_support::load_u32le(p + 4 * ahead) & roman_lookup::kSideRankMask;
      __builtin_prefetch(counts + rank, 1);
    }
    eight(p);
  }
  for (; i + 8 <= postings; i += 8, p += 32) eight(p);
  for (; i < postings; ++i, p += 4) take(p);
}

// counts[rank] += times x listed for each (rank, listed) posting of the
// `postings` at `p`, four at a time (one after the other, so that repeated
// ranks add up).
template <typename Count>
void scatter_postings(Count* counts, const std::uint8_t* p, std::size_t postings,
                      std::uint32_t times) {
  if (times == 1) {
    scatter_run<Scatter::kOnce>(counts, p, postings, times);
  } else if (sizeof(Count) == 2 && times == 0xFFFF) {
    scatter_run<Scatter::kOutOnce>(counts, p, postings, times);
  } else {
    scatter_run<Scatter::kTimes>(counts, p, postings, times);
  }
}

// counts[rank] = the dense terms' counts, for every rank below n. A column
// is written over the old counts, so that they need no clearing pass of
// their own; the sums do not depend on the order of the terms.
template <typename Count>
void set_dense_terms(Count* counts, const std::vector<DenseTerm>& terms, std::size_t n) {
  const auto first_column = std::find_if(terms.begin(), terms.end(),
                                         [](const DenseTerm& t) { return t.postings == 0; });
  if (first_column == terms.end()) {
    std::fill(counts, counts + n, Count{0});
  } else {
    add_column(counts, first_column->bytes, n, first_column->times, true);
  }
  for (auto it = terms.begin(); it != terms.end(); ++it) {
    const DenseTerm& t = *it;
    if (it == first_column) continue;
    if (t.postings == 0) {
      add_column(counts, t.bytes, n, t.times, false);
      continue;
    }
    scatter_postings(counts, t.bytes, t.postings, t.times);
  }
}

// The first `length` ranks with a non-zero dense sum, in the full pass's
// order (larger sum first, then smaller rank). Spans whose grams share the
// dense terms differ only in the entries that their other grams and keys
// reach, and every entry so reached counts more than its dense sum; so the
// best of the entries nothing else reaches are among these, and the sum over
// every entry is spared.
struct DenseTop {
  std::uint64_t decoder = 0;
  std::vector<DenseTerm> terms;  // in ascending order of their bytes
  std::vector<std::uint32_t> ranks;
  std::vector<std::uint32_t> sums;
};

// Each thread's recent dense tops, and the sets of dense terms met once: a
// top costs a dense sum to make, so it is made for a set met again (typing
// meets the same sets at key after key). Dropped as a whole when full.
struct DenseTopMemo {
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::size_t kSeenCapacity = 256;
  std::vector<DenseTop> tops;
  std::vector<std::pair<std::uint64_t, std::vector<DenseTerm>>> seen;
};

template <typename Count>
void scan_dense_top(DenseTop& top, const Count* sums, std::size_t n, std::size_t length);

// This thread's 16-bit counts of `terms` (ascending by bytes) at every rank;
// see "Count tables kept across keys" below.
const std::uint16_t* pooled_counts(std::uint64_t decoder, std::vector<DenseTerm> terms,
                                   std::size_t n);

// The top of these terms, or nothing the first time they are met. The sums
// are a kept 16-bit table when `fits_narrow` (no sum can pass 2^15), else
// made in `sums`.
const DenseTop* dense_top(std::uint64_t decoder, const std::vector<DenseTerm>& terms,
                          std::size_t n, std::size_t length, vanterol_support::HugePageVector<std::uint32_t>& sums,
                          bool fits_narrow) {
  thread_local DenseTopMemo memo;
  for (const DenseTop& top : memo.tops) {
    if (top.decoder == decoder && top.terms == terms) return &top;
  }
  const auto met = std::find_if(memo.seen.begin(), memo.seen.end(), [&](const auto& s) {
    return s.first == decoder && s.second == terms;
  });
  if (met == memo.seen.end()) {
    if (memo.seen.size() >= DenseTopMemo::kSeenCapacity) memo.seen.clear();
    memo.seen.emplace_back(decoder, terms);
    return nullptr;
  }
  DenseTop top;
  top.decoder = decoder;
  top.terms = terms;
  if (fits_narrow) {
    // Most often a kept table of the same span's full pass, with its short
    // runs still in it.
    scan_dense_top(top, pooled_counts(decoder, terms, n), n, length);
  } else {
    if (sums.size() < n) sums.resize(n);
    set_dense_terms(sums.data(), terms, n);
    scan_dense_top(top, sums.data(), n, length);
  }
  if (memo.tops.size() >= DenseTopMemo::kCapacity) memo.tops.clear();
  memo.tops.push_back(std::move(top));
  return &memo.tops.back();
}

// The first `length` ranks of `sums` for `top`. Scanning in rank order, a
// rank enters a full list only with a sum above the last kept one; blocks
// whose largest sum does not pass are skipped.
template <typename Count>
void scan_dense_top(DenseTop& top, const Count* sums, std::size_t n, std::size_t length) {
  constexpr std::size_t kBlock = 64;
  for (std::size_t base = 0; base < n && length > 0; base += kBlock) {
    const std::size_t stop = std::min(n, base + kBlock);
    const std::uint32_t low = top.ranks.size() == length ? top.sums.back() : 0;
    if (!range_may_pass(sums, base, stop, low)) continue;
    for (std::size_t r = base; r < stop; ++r) {
      const std::uint32_t sum = sums[r];
      if (sum == 0) continue;
      if (top.ranks.size() == length) {
        if (sum <= top.sums.back()) continue;
        top.ranks.pop_back();
        top.sums.pop_back();
      }
      // After every kept rank with a sum at least as large (smaller ranks).
      const auto at = std::upper_bound(top.sums.begin(), top.sums.end(), sum,
                                       [](std::uint32_t a, std::uint32_t b) { return a > b; });
      top.ranks.insert(top.ranks.begin() + (at - top.sums.begin()), static_cast<std::uint32_t>(r));
      top.sums.insert(at, sum);
    }
  }
}

// select_full_pass_by_rank without the sum over every entry: the marked
// entries and the ranks the short postings counted are keyed one by one
// (their dense counts read at their rank), the others come from the dense
// top (`top`, of at least `cut` ranks, or none without dense terms).
std::vector<RetrievalHit> select_full_pass_sparse(RetrievalScratch& scratch, std::size_t cut,
                                                  const roman_lookup::SideIndexView& side,
                                                  std::uint64_t decoder,
                                                  const std::vector<DenseTerm>& terms,
                                                  const DenseTop* top) {
  if (cut == 0) return {};
  BestHits best(cut);
  // From here on a counted rank's count holds its dense count too.
  add_dense_counts(scratch, decoder, terms);

  for (std::uint32_t id : scratch.touched) {
    const Slot& s = scratch.slots[id];
    if ((s.flags & kInFirstSet) == 0) continue;
    const std::uint32_t rank = side.rank_of(id);
    const std::uint32_t count =
        scratch.counted(rank) ? scratch.rank_table[rank].count : dense_count(terms, rank);
    const std::uint64_t primary = marked_primary(s, count);
    best.offer(primary, rank, id);
  }
  for (std::uint32_t rank : scratch.touched_ranks) {
    const std::uint32_t id = side.id_at(rank);
    if (!unmarked(scratch, id)) continue;
    best.offer(scratch.rank_table[rank].count, rank, id);
  }
  if (top) {
    for (std::size_t i = 0; i < top->ranks.size(); ++i) {
      const std::uint32_t rank = top->ranks[i];
      if (scratch.counted(rank)) continue;
      const std::uint32_t id = side.id_at(rank);
      if (!unmarked(scratch, id)) continue;
      best.offer(top->sums[i], rank, id);
    }
  }

  return best.hits(scratch);
}

// The grams of one full pass split by how they are counted.
struct SplitGrams {
  std::vector<DenseTerm> terms;  // in ascending order of their bytes
  std::vector<std::pair<vanterol_support::Bytes, std::uint32_t>> runs;  // (ranks, times)
  std::size_t postings = 0;      // in the runs
  std::uint64_t occurrences = 0;  // of every gram, found or not
};

// Nothing when over budget between grams.
std::optional<SplitGrams> split_grams(const RetrievalScratch& scratch,
                                      const roman_lookup::SideIndexView& side,
                                      const GramTimes& grams,
                                      const std::function<bool()>& over_budget) {
  SplitGrams split;
  const std::size_t long_run = std::max<std::size_t>(scratch.limit / kDenseRunShare, 1);
  for (const auto& [gram, times] : grams) {
    if (over_budget()) return std::nullopt;
    split.occurrences += times;
    const std::optional<roman_lookup::SideGram> found = side.gram(gram);
    if (!found) continue;
    const std::size_t count = found->ranks.size() / 4;
    if (found->is_column) {
      split.terms.push_back(DenseTerm{found->column, 0, times});
    } else if (count >= long_run) {
      split.terms.push_back(
          DenseTerm{found->ranks.data(), static_cast<std::uint32_t>(count), times});
    } else {
      split.runs.emplace_back(found->ranks, times);
      split.postings += count;
    }
  }
  // In a fixed order, so that spans with the same dense terms share a top.
  std::sort(split.terms.begin(), split.terms.end(), [](const DenseTerm& a, const DenseTerm& b) {
    return std::less<const std::uint8_t*>{}(a.bytes, b.bytes);
  });
  return split;
}

// No entry's count reaches 2^32 below this many gram occurrences.
constexpr std::uint64_t kUnwrappedOccurrences = 1u << 20;
// Each occurrence adds at most 255 to an entry's count, so below this
// many no count passes 2^15 and 16 bits hold them (half the memory
// that each dense term's pass walks).
constexpr std::uint64_t kNarrowOccurrences = 128;
// Sums below this fit the 16-bit tables, whose lanes are compared signed.
constexpr std::uint64_t kNarrowSum = 1u << 15;

// The largest of the `n` bytes at `p`.
std::uint8_t largest_byte(const std::uint8_t* p, std::size_t n) {
  std::uint8_t most = 0;
  for (std::size_t i = 0; i < n; ++i) most = std::max(most, p[i]);
  return most;
}

// The most times any rank is listed in the `postings` at `p`: the largest
// of their high bytes, 16 bytes at a time with the rank bytes masked out.
std::uint8_t most_listed_in_run(const std::uint8_t* p, std::size_t postings) {
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  constexpr Bytes16 kHighBytes = {0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF};
  Bytes16 most{};
  std::size_t i = 0;
  for (; i + 4 <= postings; i += 4) {
    Bytes16 v;
    std::memcpy(&v, p + 4 * i, sizeof v);
    v &= kHighBytes;
    most = most > v ? most : v;
  }
  std::uint8_t out = std::max({most[3], most[7], most[11], most[15]});
  for (; i < postings; ++i) out = std::max(out, p[4 * i + 3]);
  return out;
}

// Each thread's most listed times per term, by the term's bytes in the side
// index of one decoder (a gram's bytes are the same at every pass). Dropped
// as a whole when full or when another decoder asks.
struct MostListedMemo {
  static constexpr std::size_t kCapacity = 4096;
  std::uint64_t decoder = 0;
  std::unordered_map<const std::uint8_t*, std::uint8_t> most;
};

// The most times a term lists any rank below `n`; read once per term.
std::uint32_t most_listed(std::uint64_t decoder, const std::uint8_t* bytes, std::size_t postings,
                          std::size_t n) {
  thread_local MostListedMemo memo;
  if (memo.decoder != decoder || memo.most.size() >= MostListedMemo::kCapacity) {
    memo.most.clear();
    memo.decoder = decoder;
  }
  const auto [at, added] = memo.most.try_emplace(bytes, 0);
  if (added) at->second = postings == 0 ? largest_byte(bytes, n) : most_listed_in_run(bytes, postings);
  return at->second;
}

// Whether every sum of the pass stays below kNarrowSum: surely so for few
// occurrences; otherwise when the sum over its grams of how often the pass
// counts each, times the most that any entry lists it, does. Long spans of
// many variants count hundreds of occurrences, each listed a few times.
bool sums_fit_narrow(const SplitGrams& split, std::uint64_t decoder, std::size_t n) {
  if (split.occurrences < kNarrowOccurrences) return true;
  std::uint64_t bound = 0;
  for (const DenseTerm& t : split.terms) {
    bound += std::uint64_t{t.times} * most_listed(decoder, t.bytes, t.postings, n);
    if (bound >= kNarrowSum) return false;
  }
  for (const auto& [run, times] : split.runs) {
    bound += std::uint64_t{times} * most_listed(decoder, run.data(), run.size() / 4, n);
    if (bound >= kNarrowSum) return false;
  }
  return true;
}

// The sparse pick, or nothing when the short runs are too long for it, the
// counts could wrap, or the dense terms have no top yet.
std::optional<std::vector<RetrievalHit>> sparse_pick(RetrievalScratch& scratch,
                                                     const roman_lookup::SideIndexView& side,
                                                     std::uint64_t decoder,
                                                     const SplitGrams& split, std::size_t cut,
                                                     bool narrow) {
  const std::vector<DenseTerm>& terms = split.terms;
  // Every entry the short runs reach is read at every posting term.
  std::size_t posting_terms = 0;
  for (const DenseTerm& t : terms) posting_terms += t.postings != 0;
  if (split.postings * (1 + posting_terms) > scratch.limit / kSparsePostingShare ||
      split.occurrences >= kUnwrappedOccurrences) {
    return std::nullopt;
  }
  const DenseTop* top =
      terms.empty() ? nullptr
                    : dense_top(decoder, terms, scratch.limit, cut, scratch.counts, narrow);
  if (!terms.empty() && !top) return std::nullopt;
  scratch.size_rank_tables(scratch.limit);
  for (const auto& [run, times] : split.runs) {
    const std::uint8_t* p = run.data();
    for (std::size_t i = 0; i < run.size() / 4; ++i, p += 4) {
      const std::uint32_t v = vanterol_support::load_u32le(p);
      scratch.count_rank(v & roman_lookup::kSideRankMask,
                         times * (v >> roman_lookup::kSideRankBits));
    }
  }
  return select_full_pass_sparse(scratch, cut, side, decoder, terms, top);
}

std::vector<DenseTerm> all_terms(const SplitGrams& split);

// The pick when the exact and alias keys mark at least `cut` entries: their
// flags rank them above any entry that grams alone reach, so only they are
// counted, every gram read at their ranks alone. Nothing when fewer are
// marked.
std::optional<std::vector<RetrievalHit>> marked_pick(RetrievalScratch& scratch,
                                                     const roman_lookup::SideIndexView& side,
                                                     std::uint64_t decoder,
                                                     const SplitGrams& split, std::size_t cut) {
  const auto is_marked = [&](std::uint32_t id) {
    return (scratch.slots[id].flags & kInFirstSet) != 0;
  };
  const auto marked = static_cast<std::size_t>(
      std::count_if(scratch.touched.begin(), scratch.touched.end(), is_marked));
  if (cut == 0 || marked < cut) return std::nullopt;
  const std::vector<DenseTerm> terms = all_terms(split);
  scratch.size_rank_tables(scratch.limit);
  for (std::uint32_t id : scratch.touched) {
    if (is_marked(id)) scratch.count_rank(side.rank_of(id), 0);
  }
  add_dense_counts(scratch, decoder, terms);
  BestHits best(cut);
  for (std::uint32_t id : scratch.touched) {
    if (!is_marked(id)) continue;
    const std::uint32_t rank = side.rank_of(id);
    best.offer(marked_primary(scratch.slots[id], scratch.rank_table[rank].count), rank, id);
  }
  return best.hits(scratch);
}

// The dense pick, its counts in `table` (16 or 32 bits).
template <typename Table>
std::vector<RetrievalHit> dense_pick(RetrievalScratch& scratch,
                                     const roman_lookup::SideIndexView& side,
                                     const SplitGrams& split, std::size_t cut, Table& table) {
  using Count = typename Table::value_type;
  if (table.size() < scratch.limit) table.resize(scratch.limit);
  Count* const counts = table.data();
  set_dense_terms(counts, split.terms, scratch.limit);
  for (const auto& [run, times] : split.runs) {
    scatter_postings(counts, run.data(), run.size() / 4, times);
  }
  return select_full_pass_by_rank(scratch, cut, side, static_cast<const Count*>(counts));
}

// ---------------------------------------------------------------------------
// Count tables kept across keys
//
// Typing adds a letter at the end, and the spans that end there are the
// spans of the key before, each one letter longer: their grams are mostly
// the grams of the shorter span. So each thread keeps the count tables of
// its last few dense picks, each the summed counts at every rank of one
// multiset of grams, and makes a new table from the one whose grams differ
// least, adding the grams it lacks and taking out those it has too often.
// A table is exact whatever grams it held before: only 16-bit tables are
// kept, whose sums stay below 2^15, and 16-bit arithmetic is modulo 2^16, so
// taking a gram out undoes adding it exactly. Tables are keyed by the
// decoder's serial, which no other decoder ever has, so a table never
// outlives the lexicon whose postings it summed.

// Every gram of one full pass as a term: columns, long runs and short runs.
std::vector<DenseTerm> all_terms(const SplitGrams& split) {
  std::vector<DenseTerm> terms = split.terms;
  for (const auto& [run, times] : split.runs) {
    terms.push_back(DenseTerm{run.data(), static_cast<std::uint32_t>(run.size() / 4), times});
  }
  // The same gram is the same bytes in the side index.
  std::sort(terms.begin(), terms.end(), [](const DenseTerm& a, const DenseTerm& b) {
    return std::less<const std::uint8_t*>{}(a.bytes, b.bytes);
  });
  return terms;
}

// What adding a term to every rank costs, in postings read: a column is read
// whole, 64 counts at a time.
std::size_t term_cost(const DenseTerm& t, std::size_t n) { return t.postings == 0 ? n / 8 : t.postings; }

// A term and how many more times the new table counts it than the old.
struct TermChange {
  DenseTerm term;
  std::int64_t more;
};

// The changes from `from` to `to`, both ascending by bytes.
std::vector<TermChange> term_changes(const std::vector<DenseTerm>& from,
                                     const std::vector<DenseTerm>& to) {
  std::vector<TermChange> changes;
  const std::less<const std::uint8_t*> before;
  std::size_t i = 0, j = 0;
  while (i < from.size() || j < to.size()) {
    if (j == to.size() || (i < from.size() && before(from[i].bytes, to[j].bytes))) {
      changes.push_back({from[i], -static_cast<std::int64_t>(from[i].times)});
      ++i;
    } else if (i == from.size() || before(to[j].bytes, from[i].bytes)) {
      changes.push_back({to[j], static_cast<std::int64_t>(to[j].times)});
      ++j;
    } else {
      const std::int64_t more =
          static_cast<std::int64_t>(to[j].times) - static_cast<std::int64_t>(from[i].times);
      if (more != 0) changes.push_back({to[j], more});
      ++i, ++j;
    }
  }
  return changes;
}

struct CountTable {
  std::uint64_t decoder = 0;  // 0: holds nothing yet
  std::vector<DenseTerm> terms;
  vanterol_support::HugePageVector<std::uint16_t> counts;  // with the other tables
  std::uint64_t used = 0;  // when last picked from, for replacing the oldest
};

struct CountTablePool {
  static constexpr std::size_t kTables = 4;
  std::array<CountTable, kTables> tables;
  std::uint64_t clock = 0;
};

CountTablePool& count_table_pool() {
  thread_local CountTablePool pool;
  return pool;
}

// Applies the changes to `counts`: a term counted fewer times is added
// modulo 2^16 as many times less.
void apply_changes(std::uint16_t* counts, const std::vector<TermChange>& changes, std::size_t n) {
  for (const TermChange& c : changes) {
    const auto times = static_cast<std::uint32_t>(static_cast<std::uint64_t>(c.more) & 0xFFFFu);
    if (c.term.postings == 0) {
      add_column(counts, c.term.bytes, n, times, false);
    } else {
      scatter_postings(counts, c.term.bytes, c.term.postings, times);
    }
  }
}

// This thread's table of `terms` for `decoder`, made from the kept table
// that costs least to change, or summed afresh in the oldest one.
const std::uint16_t* pooled_counts(std::uint64_t decoder, std::vector<DenseTerm> terms,
                                   std::size_t n) {
  CountTablePool& pool = count_table_pool();
  std::size_t afresh = 0;
  for (const DenseTerm& t : terms) afresh += term_cost(t, n);
  CountTable* best = nullptr;
  std::vector<TermChange> best_changes;
  std::size_t best_cost = afresh;
  for (CountTable& table : pool.tables) {
    if (table.decoder != decoder || table.counts.size() != n) continue;
    std::vector<TermChange> changes = term_changes(table.terms, terms);
    std::size_t cost = 0;
    for (const TermChange& c : changes) cost += term_cost(c.term, n);
    if (cost < best_cost) best = &table, best_cost = cost, best_changes = std::move(changes);
  }
  if (best) {
    apply_changes(best->counts.data(), best_changes, n);
  } else {
    best = &*std::min_element(pool.tables.begin(), pool.tables.end(),
                              [](const CountTable& a, const CountTable& b) { return a.used < b.used; });
    best->decoder = decoder;
    best->counts.resize(n);
    set_dense_terms(best->counts.data(), terms, n);
  }
  best->terms = std::move(terms);
  best->used = ++pool.clock;
  return best->counts.data();
}

// The dense pick over a kept count table: the same counts as dense_pick's,
// so the same hits.
std::vector<RetrievalHit> pooled_pick(RetrievalScratch& scratch,
                                      const roman_lookup::SideIndexView& side,
                                      std::uint64_t decoder, const SplitGrams& split,
                                      std::size_t cut) {
  const std::uint16_t* counts = pooled_counts(decoder, all_terms(split), scratch.limit);
  return select_full_pass_by_rank(scratch, cut, side, counts);
}

}  // namespace

void prepare_count_tables(std::size_t entries) {
  run_guides().allocate();
  // A table that holds nothing is resized, and wholly set, when first picked.
  for (CountTable& table : count_table_pool().tables) {
    if (table.decoder == 0 && table.counts.size() < entries) table.counts.resize(entries);
  }
}

std::optional<std::vector<RetrievalHit>> full_pass_by_rank(
    RetrievalScratch& scratch, const roman_lookup::SideIndexView& side, std::uint64_t decoder,
    const GramTimes& grams, std::size_t cut, const std::function<bool()>& over_budget) {
  const std::optional<SplitGrams> split = split_grams(scratch, side, grams, over_budget);
  if (!split) return std::nullopt;
  if (auto hits = marked_pick(scratch, side, decoder, *split, cut)) return hits;
  const bool narrow = sums_fit_narrow(*split, decoder, scratch.limit);
  if (auto hits = sparse_pick(scratch, side, decoder, *split, cut, narrow)) return hits;
  if (narrow) return pooled_pick(scratch, side, decoder, *split, cut);
  return dense_pick(scratch, side, *split, cut, scratch.counts);
}

}  // namespace vanterol_core::decoder::weighted_span::detail
