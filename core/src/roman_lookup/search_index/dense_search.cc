// The n-gram search over a view, found with less work than posting by
// posting and answering the same: totals are summed in a flat per-document
// array kept by this thread across queries (typing makes each query one
// letter longer, and an edit inside it changes only the grams around the
// edit, so only the grams that changed are walked again), and the
// best 50 cosine matches are picked from the documents whose totals ever
// reached two, then from the few short ones a total of one lets reach the
// 50th, passing over those that cannot without reading their norms.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "search_index_internal.h"
#include "vanterol/support/huge_pages.h"

namespace vanterol_core::roman_lookup::search_index::detail {

namespace {

// The totals of one view's last query at one gram size, kept by this
// thread. Typing makes the next query one letter longer, which changes few of
// its grams, so only their postings are walked again. `slot` holds per
// document whether it is still unlisted (bit 31), its total (bits 15 to 30)
// and the first query gram listing it (low 15 bits; kUnknownFirst once an
// edit inside the query moved the grams after it, until pick_best looks it
// up), so that one comparison tells an unlisted total of two or more; it is
// nonzero exactly for the first `touched_count` of `touched`, unless
// `clean` is false (a walk was cut short), when it is cleared wholly before
// use. A document whose total falls to zero stays touched, with
// kFallenSlot, so that no walk has to sweep the touched ones for it.
// While `listing` holds, the first `listed_count` of `listed` are the
// documents whose unlisted bit is cleared: each one whose total has reached two since the
// last fresh walk, once, so that every other touched document has a total
// of at most one. Most touched documents share one gram with the query, and
// few of those can be among the best; the pick reads the listed ones and
// only such of the others as are short enough.
struct DenseState {
  const char* bytes = nullptr;  // the view's texts, the shape below and the size
  std::size_t docs = 0;
  std::uint64_t digest = 0;
  std::size_t n = 0;
  bool clean = true;
  // Read at random by every query: on huge pages, with the other tables.
  vanterol_support::HugePageVector<std::uint32_t> slot;
  vanterol_support::HugePageVector<std::uint32_t> touched;
  std::size_t touched_count = 0;
  bool listing = true;
  vanterol_support::HugePageVector<std::uint32_t> listed;
  std::size_t listed_count = 0;
  std::vector<std::pair<std::string, std::uint32_t>> grams;  // the last query's, in order
  std::vector<std::uint32_t> last_best;  // the documents the last pick kept
  std::vector<std::uint64_t> packed;  // their pack_gram values

  bool holds(const NgramSearchView& view, std::size_t size) const {
    return bytes == view.text(0, 0).data() && docs == view.document_count() &&
           digest == view.keys_digest() && n == size;
  }
};

// The floors of the short documents of a size are kept by floor up to this
// one (norms below 2.25): keys of a few letters, the only ones that a total
// of one lets reach the 50th score of most queries.
constexpr std::uint32_t kShortFloor = 17;

// One gram size's documents of a floor of at most kShortFloor, by floor and
// then number; `upto[f]` of them have a floor of at most f.
struct ShortDocs {
  std::vector<std::uint32_t> docs;
  std::array<std::uint32_t, kShortFloor + 1> upto{};

  void build(const std::uint8_t* floors, std::size_t doc_count) {
    std::array<std::uint32_t, kShortFloor + 2> next{};
    for (std::size_t d = 0; d < doc_count; ++d) {
      if (floors[d] <= kShortFloor) ++next[floors[d] + 1];
    }
    for (std::size_t f = 1; f < next.size(); ++f) next[f] += next[f - 1];
    std::copy(next.begin() + 1, next.end(), upto.begin());
    docs.resize(upto.back());
    for (std::size_t d = 0; d < doc_count; ++d) {
      if (floors[d] <= kShortFloor) docs[next[floors[d]]++] = static_cast<std::uint32_t>(d);
    }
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
  vanterol_support::HugePageVector<std::uint8_t> floors;  // (n - min_gram) * docs + doc
  std::vector<ShortDocs> shorts;     // n - min_gram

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
    shorts.resize(max_gram - min_gram + 1);
    for (std::size_t n = min_gram; n <= max_gram; ++n) {
      std::uint8_t* const of_size = floors.data() + (n - min_gram) * docs;
      for (std::size_t d = 0; d < docs; ++d) {
        // Norms of a dense view are finite and at least 1.
        const double eighths = std::floor(view.norm(n, d) * 8.0);
        of_size[d] = static_cast<std::uint8_t>(std::min(eighths, 255.0));
      }
      shorts[n - min_gram].build(of_size, docs);
    }
  }

  // The floors of size n of `view`, built when this holds another view.
  const std::uint8_t* of(const NgramSearchView& view, std::size_t n) {
    if (!holds(view)) build(view);
    return floors.data() + (n - min_gram) * docs;
  }

  // The short documents of size n (of the view `of` was last asked for).
  const ShortDocs& short_docs(std::size_t n) const { return shorts[n - min_gram]; }
};

// The postings of grams met lately, by packed gram, for one view: a query's
// grams are most of the one before's, and a gram is found in the view by a
// binary search over all its grams. Direct-mapped, 6 KiB; grams of more
// than seven bytes (whose packed values can collide) are not kept.
class PostingsMemo {
 public:
  // Forgets the grams of any other view.
  void use(const NgramSearchView& view) {
    const Shape shape{view.texts().data(), view.document_count(), view.keys_digest(),
                      view.min_gram_size(), view.max_gram_size()};
    if (view_ == &view && shape_ == shape) return;
    view_ = &view;
    shape_ = shape;
    entries_.fill(Entry{});
  }

  // The postings of `gram` (whose pack_gram is `packed`) in the view in use.
  std::span<const std::uint8_t> find(std::string_view gram, std::uint64_t packed) {
    if (gram.size() > 7) return view_->postings(gram);
    Entry& entry = entries_[(packed * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
    if (entry.packed != packed) entry = Entry{packed, view_->postings(gram)};
    return entry.list;
  }

 private:
  static constexpr unsigned kBits = 8;
  struct Entry {
    std::uint64_t packed = 0;  // no gram packs to 0: its length is in the top byte
    std::span<const std::uint8_t> list;
  };
  // The view's texts, its size and its gram sizes.
  struct Shape {
    const std::uint8_t* bytes = nullptr;
    std::size_t docs = 0;
    std::uint64_t digest = 0;
    std::size_t min_gram = 0;
    std::size_t max_gram = 0;
    bool operator==(const Shape&) const = default;
  };
  const NgramSearchView* view_ = nullptr;
  Shape shape_;
  std::array<Entry, std::size_t{1} << kBits> entries_{};
};

struct DenseScratch {
  // Typing's chains of growing queries, one per gram size of a build; short
  // queries (the first letters of a word, a segment's, a chunk's) use
  // `passing`, so that those that come between leave the chains as they
  // were. Each state keeps its last query's totals, so that a query may walk
  // from whichever holds its nearest; a long query whose nearest is the
  // passing one's takes those totals into its chain.
  std::array<DenseState, 2> chains;
  std::size_t next = 0;
  DenseState passing;
  NormFloors norm_floors;
  PostingsMemo postings;

  DenseState* chain_for(const NgramSearchView& view, std::size_t size) {
    for (DenseState& state : chains) {
      if (state.holds(view, size)) return &state;
    }
    return nullptr;
  }

  // The chain that a new one replaces.
  DenseState& next_chain() {
    DenseState& state = chains[next];
    next = (next + 1) % chains.size();
    return state;
  }

  DenseState& new_chain(const NgramSearchView& view, std::size_t size) {
    DenseState& state = retarget(next_chain(), view, size);
    state.clean = false;
    state.touched_count = 0;
    state.listed_count = 0;
    return state;
  }

  // `state` for a fresh walk of `view` at `size`; its slots are still those
  // of its last query, cleared by the walk.
  static DenseState& retarget(DenseState& state, const NgramSearchView& view, std::size_t size) {
    state.bytes = view.text(0, 0).data();
    state.docs = view.document_count();
    state.digest = view.keys_digest();
    state.n = size;
    state.grams.clear();
    state.packed.clear();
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

constexpr std::uint32_t kDenseLimit = 0xFFFF;
constexpr std::uint32_t kUnlisted = std::uint32_t{1} << 31;
constexpr unsigned kTotalShift = 15;
constexpr std::uint32_t kTotalBits = kDenseLimit << kTotalShift;
// A first-reaching gram not known: no query has this many grams.
constexpr std::uint32_t kUnknownFirst = 0x7FFF;
constexpr std::uint32_t kNoMatch = 0xFFFFFFFF;
// The slot of a touched document whose total fell to zero (with its
// unlisted bit): nonzero, so that it is not listed twice when a gram reaches
// it again, and its first gram looked up afresh then.
constexpr std::uint32_t kFallenSlot = kUnknownFirst;
// Slots above this are unlisted with a total of at least two.
constexpr std::uint32_t kListAbove = kUnlisted | ((std::uint32_t{2} << kTotalShift) - 1);
// The slot bits of an unlisted total of one.
constexpr std::uint32_t kUnlistedOne = kUnlisted | std::uint32_t{1} << kTotalShift;
// Grams after the common run are matched pair by pair, up to this many
// pairs; a longer query (a paste) keeps only the common run.
constexpr std::size_t kMatchedPairs = std::size_t{1} << 14;
// A state lists at most this many documents (256 KiB); a walk that might
// list more leaves the state unlisted until its next fresh walk, and its
// picks read every touched document.
constexpr std::size_t kListedRoom = std::size_t{1} << 16;

std::uint32_t total_of(std::uint32_t slot) { return (slot >> kTotalShift) & kDenseLimit; }
std::uint32_t first_of(std::uint32_t slot) { return slot & kUnknownFirst; }

// Slots come in fours, the last past the documents untouched, so that a
// pass over all of them takes four at a time to the end.
std::size_t slots_for(std::size_t doc_count) { return (doc_count + 3) & ~std::size_t{3}; }

// A query's grams and their postings in the view, with the bounds the
// dense search needs.
struct DenseQuery {
  std::string padded;
  std::vector<GramCount> grams;
  std::vector<std::span<const std::uint8_t>> lists;
  double norm = 0.0;
  std::size_t hits = 0;  // of `lists`
  std::uint64_t largest_total = 0;  // no document's total can pass it
  std::size_t largest_query_count = 1;
  // The gram of the last window (the closing pad's) when no other window
  // has it, kept out of `grams`: each letter typed replaces it, and its
  // postings are many (every key ending alike), so the totals leave it out
  // and the pick reads it on top of them, once, where walking it in and out
  // again would read it twice and write it twice.
  bool has_end = false;
  std::span<const std::uint8_t> end_list;
};

void read_postings(const NgramSearchView& view, PostingsMemo& postings, DenseQuery& query) {
  query.norm = norm_of(query.grams);
  query.lists.resize(query.grams.size());
  for (std::size_t i = 0; i < query.grams.size(); ++i) {
    query.lists[i] = postings.find(query.grams[i].gram, query.grams[i].packed);
    query.hits += query.lists[i].size() / kPostingBytes;
    query.largest_total +=
        static_cast<std::uint64_t>(query.grams[i].count) * view.max_posting_count();
    query.largest_query_count = std::max(query.largest_query_count, query.grams[i].count);
  }
}

// Moves the end gram, when there is one, out of the query's grams. A gram
// is the first window that has it, so the end gram is the one whose window
// ends the padded query: the last gram, so the places of the others stay.
void split_end_gram(DenseQuery& query) {
  query.has_end = false;
  if (query.grams.empty()) return;
  const GramCount& last = query.grams.back();
  const char* const padded_end = query.padded.data() + query.padded.size();
  if (last.gram.data() + last.gram.size() != padded_end) return;
  query.has_end = true;
  query.end_list = query.lists.back();
  query.hits -= query.end_list.size() / kPostingBytes;
  query.grams.pop_back();
  query.lists.pop_back();
}

// Which totals one query walks into, and from where.
struct DenseWalk {
  DenseState* state = nullptr;
  // Grams kept from the chain's last query (a delta walk): the longest
  // common run from the first, whose places stay. The chain's later grams
  // that the query still has are matched by their text (an edit inside the
  // query leaves the grams after it, at other places): `chain_match` holds
  // the query's place for each (kNoMatch for none), `query_matched` marks
  // the query's grams so kept, and `moved` says whether there is one.
  std::size_t kept = 0;
  std::vector<std::uint32_t> chain_match;
  std::vector<std::uint8_t> query_matched;
  bool moved = false;
  bool delta = false;
  std::size_t added_hits = 0;  // postings the walk adds
  std::size_t rising_hits = 0;  // and those of kept grams whose counts rise
};

std::size_t common_run(const DenseState& chain, const std::vector<GramCount>& grams) {
  std::size_t kept = 0;
  while (kept < grams.size() && kept < chain.grams.size() &&
         chain.grams[kept].first == grams[kept].gram) {
    ++kept;
  }
  return kept;
}

// Matches the chain's grams after the common run with the query's.
void match_later_grams(const DenseState& chain, const DenseQuery& query, DenseWalk& walk) {
  const std::size_t kept = walk.kept;
  walk.chain_match.assign(chain.grams.size() - kept, kNoMatch);
  walk.query_matched.assign(query.grams.size(), 0);
  walk.moved = false;
  if ((chain.grams.size() - kept) * (query.grams.size() - kept) > kMatchedPairs) return;
  for (std::size_t j = kept; j < chain.grams.size(); ++j) {
    for (std::size_t i = kept; i < query.grams.size(); ++i) {
      if (walk.query_matched[i] == 0 && chain.packed[j] == query.grams[i].packed &&
          chain.grams[j].first == query.grams[i].gram) {
        walk.chain_match[j - kept] = static_cast<std::uint32_t>(i);
        walk.query_matched[i] = 1;
        walk.moved = true;
        break;
      }
    }
  }
}

// The postings a delta walk from `chain` reads, the touched documents
// included.
std::size_t delta_cost_of(const DenseState& chain, PostingsMemo& postings,
                          const DenseQuery& query, const DenseWalk& walk) {
  const std::size_t kept = walk.kept;
  // The pick reads every touched document (those fallen to zero too), and a
  // moved gram costs a pass over them before.
  std::size_t cost = chain.touched_count * (walk.moved ? 2 : 1);
  for (std::size_t j = kept; j < chain.grams.size(); ++j) {
    const std::uint32_t i = walk.chain_match[j - kept];
    if (i == kNoMatch) {
      cost += postings.find(chain.grams[j].first, chain.packed[j]).size() / kPostingBytes;
    } else if (chain.grams[j].second != query.grams[i].count) {
      cost += query.lists[i].size() / kPostingBytes;
    }
  }
  for (std::size_t i = 0; i < kept; ++i) {
    if (chain.grams[i].second != query.grams[i].count) cost += query.lists[i].size() / kPostingBytes;
  }
  for (std::size_t i = kept; i < query.grams.size(); ++i) {
    if (walk.query_matched[i] == 0) cost += query.lists[i].size() / kPostingBytes;
  }
  return cost;
}

// The delta walk from `source` (its kept and matched grams) and its cost.
std::size_t plan_delta(const DenseState& source, PostingsMemo& postings, const DenseQuery& query,
                       DenseWalk& walk) {
  walk.kept = common_run(source, query.grams);
  match_later_grams(source, query, walk);
  return delta_cost_of(source, postings, query, walk);
}

// The cheaper delta walk from the chain of this view and size or from the
// passing state, when it costs less than a fresh one; `delta` is false if
// there is none.
DenseWalk nearest_delta(DenseScratch& scratch, const NgramSearchView& view,
                        const DenseQuery& query, std::size_t n) {
  DenseWalk best;
  std::size_t best_cost = 0;
  for (DenseState* source : {scratch.chain_for(view, n), &scratch.passing}) {
    if (source == nullptr || !source->clean || !source->holds(view, n)) continue;
    DenseWalk walk;
    const std::size_t cost = plan_delta(*source, scratch.postings, query, walk);
    if (cost < query.hits + source->touched_count && (!best.delta || cost < best_cost)) {
      walk.state = source;
      walk.delta = true;
      best = std::move(walk);
      best_cost = cost;
    }
  }
  return best;
}

// The postings of the grams a delta walk keeps whose counts rise.
std::size_t rising_hits_of(const DenseState& state, const DenseQuery& query,
                           const DenseWalk& walk) {
  std::size_t hits = 0;
  const auto add = [&](std::uint32_t before, std::size_t i) {
    if (query.grams[i].count > before) hits += query.lists[i].size() / kPostingBytes;
  };
  for (std::size_t i = 0; i < walk.kept; ++i) add(state.grams[i].second, i);
  for (std::size_t j = walk.kept; j < state.grams.size(); ++j) {
    const std::uint32_t i = walk.chain_match[j - walk.kept];
    if (i != kNoMatch) add(state.grams[j].second, i);
  }
  return hits;
}

// A delta walk when one costs less (a query of many postings takes the
// passing state's totals into its chain for it); otherwise a fresh walk, of
// the passing state for a query of few postings, else of the chain (a new
// one if there is none).
DenseWalk plan_walk(DenseScratch& scratch, const NgramSearchView& view, const DenseQuery& query,
                    std::size_t n, std::size_t doc_count) {
  const bool few = query.hits * kChainedShare < doc_count;
  DenseWalk walk = nearest_delta(scratch, view, query, n);
  if (walk.delta && walk.state == &scratch.passing && !few) {
    DenseState* const chain = scratch.chain_for(view, n);
    DenseState& target = chain != nullptr ? *chain : scratch.next_chain();
    std::swap(target, scratch.passing);
    walk.state = &target;
  }
  if (!walk.delta) {
    DenseState* const chain = scratch.chain_for(view, n);
    walk.state = few                ? &DenseScratch::retarget(scratch.passing, view, n)
                 : chain != nullptr ? chain
                                    : &scratch.new_chain(view, n);
  }
  walk.added_hits = query.hits;
  walk.rising_hits = 0;
  if (walk.delta) {
    walk.added_hits = 0;
    for (std::size_t i = walk.kept; i < query.grams.size(); ++i) {
      if (walk.query_matched[i] == 0) walk.added_hits += query.lists[i].size() / kPostingBytes;
    }
    walk.rising_hits = rising_hits_of(*walk.state, query, walk);
  } else {
    walk.kept = 0;
    walk.chain_match.clear();
    walk.query_matched.assign(query.grams.size(), 0);
    walk.moved = false;
  }
  return walk;
}

// Sized before any slot is written, so that nothing allocates while slots
// are dirty; one more than can be touched or listed, as the walk writes one
// past the last. Whether the walk lists is settled here: a fresh walk starts
// a new listing, a delta one keeps the state's while it has the room.
void size_state(DenseState& state, std::size_t doc_count, const DenseWalk& walk) {
  if (state.slot.size() < doc_count) {
    state.slot.assign(slots_for(doc_count), 0);
    state.clean = true;
    state.touched_count = 0;
    state.listed_count = 0;
  }
  const bool fresh = !walk.delta || !state.clean;
  const std::size_t touched_before = fresh ? 0 : state.touched_count;
  const std::size_t listed_before = fresh ? 0 : state.listed_count;
  const std::size_t touched_room = std::min(doc_count, touched_before + walk.added_hits) + 1;
  if (state.touched.size() < touched_room) state.touched.resize(touched_room);
  const std::size_t could_list = listed_before + walk.added_hits + walk.rising_hits;
  state.listing = (fresh || state.listing) && could_list < kListedRoom;
  if (state.listing) {
    const std::size_t listed_room = std::min(doc_count, could_list) + 1;
    if (state.listed.size() < listed_room) state.listed.resize(listed_room);
  }
}

// Where a walk lists the documents whose totals reach two.
struct Listing {
  std::uint32_t* listed;
  std::size_t count;
};

// `slot` (already written for `doc`) marked and listed when its total has
// just reached two: few postings take a total past one, so a branch that
// is seldom taken costs less than working it out for every one.
template <bool kLists>
std::uint32_t listed_slot(std::uint32_t slot, std::uint32_t doc, Listing& listing) {
  if constexpr (!kLists) {
    return slot;
  } else {
    if (slot <= kListAbove) return slot;
    listing.listed[listing.count++] = doc;
    return slot & ~kUnlisted;
  }
}

// How far ahead of its visits a walk asks for the slots of its postings'
// documents. Each slot is a random place in a table larger than the nearer
// caches; unasked, a walk on a busy machine waits for them a few at a time.
constexpr std::ptrdiff_t kSlotsAhead = 32 * static_cast<std::ptrdiff_t>(kPostingBytes);

// Calls `visit` with each posting of `list`, four to a step, as the loop's
// own steps would otherwise cost a sixth of the work, and meanwhile fetches
// the slots (in `slot`) of the postings kSlotsAhead on.
template <typename Visit>
void each_posting(std::span<const std::uint8_t> list, const std::uint32_t* slot,
                  const Visit& visit) {
  constexpr auto kPosting = static_cast<std::ptrdiff_t>(kPostingBytes);
  constexpr std::ptrdiff_t kStep = 4 * kPosting;
  const std::uint8_t* p = list.data();
  const std::uint8_t* const end = p + list.size();
  const auto four = [&](const std::uint8_t* at) {
    visit(at);
    visit(at + kPosting);
    visit(at + 2 * kPosting);
    visit(at + 3 * kPosting);
  };
  for (; end - p >= kSlotsAhead + kStep; p += kStep) {
    for (std::ptrdiff_t ahead = kSlotsAhead; ahead < kSlotsAhead + kStep; ahead += kPosting) {
      __builtin_prefetch(slot + posting_doc(vanterol_support::load_u32le(p + ahead)), 1);
    }
    four(p);
  }
  for (; end - p >= kStep; p += kStep) four(p);
  for (; p != end; p += kPostingBytes) visit(p);
}

// Adds `change` (shifted to the total's bits) times each posting's count to
// its document's slot, modulo 2^32: a change below zero lowers totals that
// stay above it (and lists none).
template <bool kLists>
void change_totals(std::uint32_t* slot, std::span<const std::uint8_t> list, std::uint32_t change,
                   Listing& listing) {
  for (std::size_t at = 0; at < list.size(); at += kPostingBytes) {
    const std::uint32_t record = vanterol_support::load_u32le(list.data() + at);
    const std::uint32_t doc = posting_doc(record);
    slot[doc] = listed_slot<kLists>(slot[doc] + change * posting_count(record), doc, listing);
  }
}

// Takes one gram's postings out of the totals, `step` (the query's count,
// in the total's bits) times each posting's count; a total that falls to
// zero keeps its unlisted bit and is marked fallen (its first gram bits
// all set).
void take_out(std::uint32_t* slot, std::span<const std::uint8_t> list, std::uint32_t step) {
  const auto take = [&](const std::uint8_t* at) {
    const std::uint32_t record = vanterol_support::load_u32le(at);
    const std::uint32_t doc = posting_doc(record);
    const std::uint32_t after = slot[doc] - step * posting_count(record);
    slot[doc] = (after & kTotalBits) == 0 ? after | kFallenSlot : after;
  };
  each_posting(list, slot, take);
}

// Takes out the grams no longer in the query (a document listed by none of
// the grams kept falls to zero and stays touched).
void drop_grams(DenseState& state, PostingsMemo& postings, const DenseWalk& walk) {
  std::uint32_t* const slot = state.slot.data();
  for (std::size_t j = walk.kept; j < state.grams.size(); ++j) {
    if (walk.chain_match[j - walk.kept] != kNoMatch) continue;
    const std::uint32_t query_count = state.grams[j].second << kTotalShift;
    const std::span<const std::uint8_t> list = postings.find(state.grams[j].first, state.packed[j]);
    take_out(slot, list, query_count);
  }
}

// Corrects the totals for the kept grams whose counts changed: the ones
// that fall first, so that no total passes the 16 bits it has on the way.
void correct_counts(DenseState& state, const DenseQuery& query, const DenseWalk& walk) {
  std::uint32_t* const slot = state.slot.data();
  Listing listing{state.listed.data(), state.listed_count};
  for (const bool rising : {false, true}) {
    const auto correct = [&](std::uint32_t before, std::size_t i) {
      const auto now = static_cast<std::uint32_t>(query.grams[i].count);
      if (now == before || (now > before) != rising) return;
      if (rising && state.listing) {
        change_totals<true>(slot, query.lists[i], (now - before) << kTotalShift, listing);
      } else {
        change_totals<false>(slot, query.lists[i], (now - before) << kTotalShift, listing);
      }
    };
    for (std::size_t i = 0; i < walk.kept; ++i) correct(state.grams[i].second, i);
    for (std::size_t j = walk.kept; j < state.grams.size(); ++j) {
      const std::uint32_t i = walk.chain_match[j - walk.kept];
      if (i != kNoMatch) correct(state.grams[j].second, i);
    }
  }
  state.listed_count = listing.count;
}

// Past this share of the documents touched, the touched slots are reached
// by one pass over every slot in order, four to a step, rather than by one
// random read each through `touched`.
constexpr std::size_t kSlotPassShare = 4;

// Four slots side by side, as signed lanes (the first grams they are
// compared by are below 2^15).
using Lanes = std::int32_t __attribute__((vector_size(16)));

// Marks unknown the first gram of every touched document first reached at
// or after `head`: those grams have moved. An untouched slot is zero, with
// a first gram of 0, below any head but 0: so the pass in slot order leaves
// it be, and a head of 0 takes the touched list (as do slots not in fours).
void forget_moved_firsts(DenseState& state, std::uint32_t head) {
  std::uint32_t* const slot = state.slot.data();
  const std::size_t n = state.slot.size();
  if (head == 0 || n % 4 != 0 || state.touched_count * kSlotPassShare < n) {
    for (std::size_t k = 0; k < state.touched_count; ++k) {
      std::uint32_t& packed = slot[state.touched[k]];
      if (first_of(packed) >= head) packed |= kUnknownFirst;
    }
    return;
  }
  const auto first_bits = static_cast<std::int32_t>(kUnknownFirst);
  const auto below = static_cast<std::int32_t>(head) - 1;
  for (std::size_t d = 0; d < n; d += 4) {
    Lanes v;
    std::memcpy(&v, slot + d, sizeof v);
    v |= ((v & first_bits) > below) & first_bits;
    std::memcpy(slot + d, &v, sizeof v);
  }
}

// The kept totals made right for the query: grams no longer in it taken
// out, changed counts corrected. A document first reached after the common
// run may have had its first gram moved, so it no longer knows it.
std::size_t correct_totals(DenseState& state, PostingsMemo& postings, const DenseQuery& query,
                           const DenseWalk& walk) {
  drop_grams(state, postings, walk);
  if (walk.moved) forget_moved_firsts(state, static_cast<std::uint32_t>(walk.kept));
  correct_counts(state, query, walk);
  return state.touched_count;
}

// Zeroes the slots of the touched documents, four to a step: the loop's own
// steps would otherwise cost as much as the stores.
void clear_touched(DenseState& state) {
  std::uint32_t* const slot = state.slot.data();
  const std::uint32_t* const touched = state.touched.data();
  const std::size_t count = state.touched_count;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    slot[touched[k]] = 0;
    slot[touched[k + 1]] = 0;
    slot[touched[k + 2]] = 0;
    slot[touched[k + 3]] = 0;
  }
  for (; k < count; ++k) slot[touched[k]] = 0;
}

// The totals the walk starts from: the kept ones corrected (a delta walk),
// or none (and nothing listed). The state is marked unclean until the walk
// is done.
std::size_t start_totals(DenseState& state, PostingsMemo& postings, const DenseQuery& query,
                         const DenseWalk& walk) {
  const bool was_clean = state.clean;
  state.clean = false;
  if (!was_clean || !walk.delta) state.listed_count = 0;
  if (!was_clean) {
    std::fill(state.slot.begin(), state.slot.end(), 0);
    return 0;
  }
  if (!walk.delta) {
    clear_touched(state);
    return 0;
  }
  return correct_totals(state, postings, query, walk);
}

// Adds one gram's postings to the totals, `step` (the query's count, in
// the total's bits) times each posting's count; a document not touched
// before takes `reached` (unlisted, with this gram as its first) and is
// touched. The touched count after. Without branches: whether a document
// is new is a coin toss here.
template <bool kLists>
std::size_t scatter(std::uint32_t* slot, std::uint32_t* touched, std::size_t touched_count,
                    std::span<const std::uint8_t> list, std::uint32_t step, std::uint32_t reached,
                    Listing& listing) {
  const auto add = [&](const std::uint8_t* at) {
    const std::uint32_t record = vanterol_support::load_u32le(at);
    const std::uint32_t doc = posting_doc(record);
    const std::uint32_t product = step * posting_count(record);
    const std::uint32_t before = slot[doc];
    slot[doc] = listed_slot<kLists>(before != 0 ? before + product : (reached | product), doc,
                                    listing);
    touched[touched_count] = doc;
    touched_count += before == 0 ? 1 : 0;
  };
  each_posting(list, slot, add);
  return touched_count;
}

// scatter for the first gram reaching any document (none is touched yet):
// each posting is a new document, whose slot is written without reading it.
template <bool kLists>
std::size_t scatter_first(std::uint32_t* slot, std::uint32_t* touched,
                          std::span<const std::uint8_t> list, std::uint32_t step,
                          std::uint32_t reached, Listing& listing) {
  const std::size_t count = list.size() / kPostingBytes;
  const std::uint8_t* p = list.data();
  for (std::size_t k = 0; k < count; ++k, p += kPostingBytes) {
    const std::uint32_t record = vanterol_support::load_u32le(p);
    const std::uint32_t doc = posting_doc(record);
    slot[doc] = listed_slot<kLists>(reached | step * posting_count(record), doc, listing);
    touched[k] = doc;
  }
  return count;
}

// Adds the postings of the query's grams from the walk's common run on, but
// those kept; the touched count after.
template <bool kLists>
std::size_t add_postings(DenseState& state, const DenseQuery& query, const DenseWalk& walk,
                         std::size_t touched_count) {
  std::uint32_t* const slot = state.slot.data();
  std::uint32_t* const touched = state.touched.data();
  Listing listing{state.listed.data(), state.listed_count};
  for (std::size_t i = walk.kept; i < query.grams.size(); ++i) {
    if (walk.query_matched[i] != 0) continue;
    const auto step = static_cast<std::uint32_t>(query.grams[i].count) << kTotalShift;
    const auto reached = kUnlisted | static_cast<std::uint32_t>(i);
    touched_count =
        touched_count == 0
            ? scatter_first<kLists>(slot, touched, query.lists[i], step, reached, listing)
            : scatter<kLists>(slot, touched, touched_count, query.lists[i], step, reached, listing);
  }
  state.listed_count = listing.count;
  return touched_count;
}

void remember_grams(DenseState& state, const DenseQuery& query) {
  state.grams.resize(query.grams.size());
  for (std::size_t i = 0; i < query.grams.size(); ++i) {
    state.grams[i].first.assign(query.grams[i].gram);
    state.grams[i].second = static_cast<std::uint32_t>(query.grams[i].count);
  }
  state.packed.resize(query.grams.size());
  for (std::size_t i = 0; i < query.grams.size(); ++i) state.packed[i] = query.grams[i].packed;
  state.clean = true;
}

struct Picked {
  std::int64_t key;
  std::uint64_t order;  // first gram << 32 | document
  std::uint32_t doc;
};

// A function object, so that the heap's steps take it inline.
constexpr auto picked_before = [](const Picked& a, const Picked& b) {
  if (a.key != b.key) return a.key > b.key;
  return a.order < b.order;
};

// The count of `doc` in `list` (postings in document order), or 0 when the
// list does not have it: the last posting at or below the document, found
// by halving without a branch on the comparison, which no predictor guesses.
std::uint32_t count_in(std::span<const std::uint8_t> list, std::uint32_t doc) {
  std::size_t length = list.size() / kPostingBytes;
  if (length == 0) return 0;
  const std::uint8_t* at = list.data();
  while (length > 1) {
    const std::size_t half = length / 2;
    const std::uint32_t record = vanterol_support::load_u32le(at + half * kPostingBytes);
    at = posting_doc(record) <= doc ? at + half * kPostingBytes : at;
    length -= half;
  }
  const std::uint32_t record = vanterol_support::load_u32le(at);
  return posting_doc(record) == doc ? posting_count(record) : 0;
}

// The first of the query's grams whose postings list `doc`.
std::uint32_t first_listing(const DenseQuery& query, std::uint32_t doc) {
  for (std::size_t i = 0; i < query.lists.size(); ++i) {
    if (count_in(query.lists[i], doc) != 0) return static_cast<std::uint32_t>(i);
  }
  return kUnknownFirst;  // not met: a touched document is listed by a gram
}

// The end gram's share of `doc`'s total (its query count is one).
std::uint32_t end_share(const DenseQuery& query, std::uint32_t doc) {
  return query.has_end ? count_in(query.end_list, doc) : 0;
}

// The 50th score, the query's norm and the margin of pick_best's test by
// norm floors, in 1/256 and rounded down a further trillionth: a document
// whose total times 2048 is below its floor (in eighths) times this is one
// that test turns away, as the product falls short of the test's by far more
// than its rounding. Integers spare most documents three multiplications.
std::uint64_t floor_weight_of(double worst, double query_norm) {
  const double weight = worst * query_norm * (1.0 - 1e-9) * 256.0 * (1.0 - 1e-12);
  // Scores and norms are finite; a weight that is not leaves the test to
  // the floating-point one.
  if (!(weight >= 0.0 && weight < 1e15)) return 0;
  return static_cast<std::uint64_t>(weight);
}

// What pick_best's tests in integers let through: a total of at least
// `least_total`, and at least the document's norm floor times `floor_weight`
// / 2048.
struct IntegerGate {
  const std::uint32_t* slot;
  const std::uint8_t* norm_floor;
  std::uint64_t floor_weight;
  std::uint32_t least_total;
};

// The gate's tests on a total where it lies in a slot: times 2^15, against
// the floor's product times 16 (2048 * 16 = 2^15) and the least total
// shifted alike. Weights are below 10^15, so the products fit.
struct ShiftedGate {
  explicit ShiftedGate(const IntegerGate& gate)
      : norm_floor(gate.norm_floor), floor_weight(gate.floor_weight << (kTotalShift - 11)),
        least_bits(gate.least_total << kTotalShift) {}
  bool lets_through(std::uint32_t doc, std::uint32_t bits) const {
    return bits >= norm_floor[doc] * floor_weight && bits >= least_bits;
  }
  const std::uint8_t* norm_floor;
  std::uint64_t floor_weight;
  std::uint32_t least_bits;
};

// The first of touched[k, count) that the gate lets through, or count. Most
// documents are turned away here; out of line, the loop has the registers
// to itself.
[[gnu::noinline]] std::size_t next_through(const IntegerGate& gate, const std::uint32_t* touched,
                                           std::size_t k, std::size_t count) {
  const std::uint32_t* const slot = gate.slot;
  const ShiftedGate shifted(gate);
  for (; k < count; ++k) {
    const std::uint32_t doc = touched[k];
    if (shifted.lets_through(doc, slot[doc] & kTotalBits)) break;
  }
  return k;
}

// The first of the `count` postings at `list` whose document the gate lets
// through with the posting's count added to its total, or count; fetches
// the slots of the postings kSlotsAhead on, as the walks do.
[[gnu::noinline]] std::size_t next_end_through(const IntegerGate& gate, const std::uint8_t* list,
                                               std::size_t k, std::size_t count) {
  const std::uint32_t* const slot = gate.slot;
  const ShiftedGate shifted(gate);
  const auto through = [&](std::size_t at) {
    const std::uint32_t record = vanterol_support::load_u32le(list + at * kPostingBytes);
    const std::uint32_t doc = posting_doc(record);
    return shifted.lets_through(
        doc, (slot[doc] & kTotalBits) + (posting_count(record) << kTotalShift));
  };
  constexpr std::size_t kAhead = kSlotsAhead / kPostingBytes;
  for (; k + kAhead < count; ++k) {
    const std::uint32_t ahead = vanterol_support::load_u32le(list + (k + kAhead) * kPostingBytes);
    __builtin_prefetch(slot + posting_doc(ahead));
    if (through(k)) return k;
  }
  for (; k < count; ++k) {
    if (through(k)) return k;
  }
  return k;
}

// A lower bound of the 50th score before the pass, or 0: the least score of
// the documents the state's last pick kept, when all 50 are reached again,
// as any 50 reached documents bound it. A query one letter longer keeps
// most of them, so the pass starts with tests near their last strength.
double seeded_worst(const DenseState& state, const NgramSearchView& view, const DenseQuery& query,
                    std::size_t n) {
  if (state.last_best.size() < kRescoredMatches) return 0.0;
  double least = std::numeric_limits<double>::infinity();
  for (const std::uint32_t doc : state.last_best) {
    if (doc >= view.document_count()) return 0.0;
    const std::uint32_t total = total_of(state.slot[doc]) + end_share(query, doc);
    if (total == 0) return 0.0;
    // As pick_best scores it.
    least = std::min(least, static_cast<double>(total) / (view.norm(n, doc) * query.norm));
  }
  return least;
}

// How many documents the pick takes before it keeps only the best 50.
constexpr std::size_t kPickedRoom = 2 * kRescoredMatches;

// The first of touched[k, count) that is not listed and has a total of one
// that the gate lets through, or count.
[[gnu::noinline]] std::size_t next_single(const IntegerGate& gate, const std::uint32_t* touched,
                                          std::size_t k, std::size_t count) {
  const std::uint32_t* const slot = gate.slot;
  const std::uint8_t* const norm_floor = gate.norm_floor;
  const std::uint64_t floor_weight = gate.floor_weight;
  for (; k < count; ++k) {
    const std::uint32_t doc = touched[k];
    if ((slot[doc] & (kUnlisted | kTotalBits)) == kUnlistedOne && 2048 >= norm_floor[doc] * floor_weight) break;
  }
  return k;
}

// The best kRescoredMatches of the documents it is shown, by cosine score.
// Once there are 50 (from the start, when the last pick's documents bound
// the 50th score), most documents are turned away by their norm floor,
// in integers; one whose total is below the least total cannot reach the 50th
// score (the bound of dense_search, which grows with the total). Neither has
// its norm read, and both tests only tighten as the 50th score rises. Which
// documents make the best 50 does not depend on the order they are shown in
// (ties are broken by the first-reached position, not by that order), so
// each document that may be among them is to be shown once, in any order.
class BestPicker {
 public:
  BestPicker(DenseState& state, const NgramSearchView& view, const DenseQuery& query,
             std::size_t n, const std::uint8_t* norm_floor)
      : state_(state), view_(view), query_(query), n_(n), norm_floor_(norm_floor),
        gate_{state.slot.data(), norm_floor, 0, 1},
        worst_(seeded_worst(state, view, query, n)) {
    best_.reserve(kPickedRoom);
    if (worst_ > 0.0) tighten();
  }

  // Shows those of docs[0, count) that the gate lets through, but the end
  // gram's (looked up for the few let through: most documents are turned
  // away before).
  void show(const std::uint32_t* docs, std::size_t count) {
    for (std::size_t k = 0;; ++k) {
      k = next_through(gate_, docs, k, count);
      if (k == count) return;
      if (end_share(query_, docs[k]) == 0) consider(docs[k], total_of(gate_.slot[docs[k]]));
    }
  }

  // Shows the end gram's documents that the gate lets through, each with its
  // total and the end gram's share.
  void show_end() {
    const std::span<const std::uint8_t> list = query_.end_list;
    const std::size_t count = list.size() / kPostingBytes;
    for (std::size_t k = 0;; ++k) {
      k = next_end_through(gate_, list.data(), k, count);
      if (k == count) return;
      const std::uint32_t record = vanterol_support::load_u32le(list.data() + k * kPostingBytes);
      const std::uint32_t doc = posting_doc(record);
      consider(doc, total_of(gate_.slot[doc]) + posting_count(record));
    }
  }

  // Shows the touched documents not listed whose total of one the gate lets
  // through: those short enough, read by floor from `shorts` while that is
  // the shorter way, or else picked out of all touched ones.
  void show_singles(const ShortDocs& shorts, const std::uint32_t* touched, std::size_t count) {
    settle();
    if (gate_.least_total > 1) return;
    const std::uint64_t reach = gate_.floor_weight == 0 ? kDenseLimit : 2048 / gate_.floor_weight;
    if (reach > kShortFloor || shorts.upto[reach] >= count) {
      for (std::size_t k = 0;; ++k) {
        k = next_single(gate_, touched, k, count);
        if (k == count) return;
        if (end_share(query_, touched[k]) == 0) consider(touched[k], 1);
      }
    }
    const std::uint32_t* const slot = gate_.slot;
    for (std::size_t i = 0; i < shorts.upto[reach]; ++i) {
      const std::uint32_t doc = shorts.docs[i];
      // By floor: the first turned away by its floor ends the run.
      if (2048 < norm_floor_[doc] * gate_.floor_weight) return;
      const bool single = (slot[doc] & (kUnlisted | kTotalBits)) == kUnlistedOne;
      if (single && end_share(query_, doc) == 0) consider(doc, 1);
    }
  }

  // The best, best first; the state remembers their documents.
  std::vector<Picked> take() {
    settle();
    std::sort(best_.begin(), best_.end(), picked_before);
    state_.last_best.clear();
    for (const Picked& p : best_) state_.last_best.push_back(p.doc);
    return std::move(best_);
  }

 private:
  // floor_weight_of(worst) and the least total best_possible allows; a
  // document whose total fell to zero is not a match.
  void tighten() {
    gate_.floor_weight = floor_weight_of(worst_, query_.norm);
    while (gate_.least_total < kDenseLimit && best_possible(gate_.least_total) < worst_) {
      ++gate_.least_total;
    }
  }

  double best_possible(std::uint32_t total) const {
    const double t = total;
    const double least_norm =
        std::max(1.0, std::sqrt(t / static_cast<double>(query_.largest_query_count)));
    return t / (least_norm * query_.norm) * (1.0 + 1e-9);
  }

  // `total` is the document's, the end gram's share included.
  void consider(std::uint32_t doc, std::uint32_t total) {
    const auto doc_total = static_cast<double>(total);
    const double query_norm = query_.norm;
    // A document that falls short of the 50th score by a margin far
    // above rounding needs no division; short by its norm's floor, it is
    // short by its norm (the same products, each no larger), which is then
    // not read.
    if (doc_total < worst_ * (norm_floor_[doc] * 0.125) * query_norm * (1.0 - 1e-9)) return;
    const double norm = view_.norm(n_, doc);
    if (doc_total < worst_ * norm * query_norm * (1.0 - 1e-9)) return;
    const double score = doc_total / (norm * query_norm);
    best_.push_back({total_order_key(score), std::uint64_t{first_reaching(doc)} << 32 | doc, doc});
    if (best_.size() == kPickedRoom) settle();
  }

  // The first of the query's grams to list `doc`: the end gram, last of
  // them, when no other does.
  std::uint32_t first_reaching(std::uint32_t doc) {
    std::uint32_t& packed = state_.slot[doc];
    if (total_of(packed) == 0) return static_cast<std::uint32_t>(query_.grams.size());
    if (first_of(packed) == kUnknownFirst) {
      packed = (packed & ~kUnknownFirst) | first_listing(query_, doc);
    }
    return first_of(packed);
  }

  // Keeps the best kRescoredMatches of those taken, when there are more,
  // and raises the 50th score to the least of them.
  void settle() {
    if (best_.size() < kRescoredMatches) return;
    const auto fiftieth = best_.begin() + (kRescoredMatches - 1);
    std::nth_element(best_.begin(), fiftieth, best_.end(), picked_before);
    best_.resize(kRescoredMatches);
    worst_ = std::max(worst_, score_of(Match{fiftieth->key, 0, 0}));
    tighten();
  }

  DenseState& state_;
  const NgramSearchView& view_;
  const DenseQuery& query_;
  std::size_t n_;
  const std::uint8_t* norm_floor_;
  IntegerGate gate_;
  // A lower bound of the 50th score, which only rises: none below it can be
  // among the best.
  double worst_;
  // The documents taken, up to kPickedRoom, then settled to the best 50:
  // one selection over many costs less than keeping a heap of 50.
  std::vector<Picked> best_;
};

// The best kRescoredMatches touched documents by cosine score, best first:
// of a listing state, the listed ones, then the others by their total of
// one; of another, all touched ones.
std::vector<Picked> pick_best(DenseState& state, const NgramSearchView& view,
                              const DenseQuery& query, std::size_t n, NormFloors& floors) {
  BestPicker picker(state, view, query, n, floors.of(view, n));
  if (state.listing) {
    picker.show(state.listed.data(), state.listed_count);
    if (query.has_end) picker.show_end();
    picker.show_singles(floors.short_docs(n), state.touched.data(), state.touched_count);
  } else {
    picker.show(state.touched.data(), state.touched_count);
    if (query.has_end) picker.show_end();
  }
  return picker.take();
}

}  // namespace

void prepare_dense_scratch(const NgramSearchView& view) {
  const std::size_t doc_count = view.document_count();
  DenseScratch& scratch = dense_scratch();
  if (view.min_gram_size() <= view.max_gram_size()) {
    scratch.norm_floors.of(view, view.min_gram_size());
  }
  for (DenseState* state : {&scratch.chains[0], &scratch.chains[1], &scratch.passing}) {
    if (state->slot.size() < doc_count) {
      state->slot.assign(slots_for(doc_count), 0);
      state->clean = true;
      state->touched_count = 0;
    }
    if (state->touched.size() < doc_count + 1) state->touched.resize(doc_count + 1);
  }
}

// A best possible score from a total alone holds because every posting
// count c is at least 1, so a document's squared norm (the sum of its c
// squared) is at least the sum of its c, which is at least its total divided
// by the largest query count; and every norm is at least 1. The
// first-reached position that breaks ties is the first query gram listing
// the document, then the document number, as each gram's postings are in
// document order. Nothing when the view does not meet these conditions (or
// the query is too long for 16-bit totals and gram numbers): the caller then
// searches plainly.
std::optional<std::vector<ScoredKey>> dense_search(const NgramSearchView& view,
                                                   std::string_view q, std::size_t n) {
  const ViewSource source{view};
  if (!view.dense_searchable() || !view.use_similarity()) return std::nullopt;
  const std::size_t doc_count = source.doc_count(n);
  if (doc_count == 0) return std::vector<ScoredKey>{};
  if (n > q.size() + 2 + kMaxGramPadding) return std::vector<ScoredKey>{};

  DenseQuery query;
  count_grams(q, n, query.padded, query.grams);
  if (query.grams.size() > kUnknownFirst) return std::nullopt;
  DenseScratch& scratch = dense_scratch();
  scratch.postings.use(view);
  read_postings(view, scratch.postings, query);
  if (query.hits == 0) return std::vector<ScoredKey>{};
  if (query.largest_total > kDenseLimit) return std::nullopt;
  split_end_gram(query);

  const DenseWalk walk = plan_walk(scratch, view, query, n, doc_count);
  DenseState& state = *walk.state;
  size_state(state, doc_count, walk);
  scratch.norm_floors.of(view, n);
  const std::size_t started = start_totals(state, scratch.postings, query, walk);
  state.touched_count = state.listing ? add_postings<true>(state, query, walk, started)
                                      : add_postings<false>(state, query, walk, started);
  remember_grams(state, query);

  const std::vector<Picked> best = pick_best(state, view, query, n, scratch.norm_floors);
  std::vector<Match> matches;
  matches.reserve(best.size());
  for (std::size_t i = 0; i < best.size(); ++i) {
    matches.push_back({best[i].key, static_cast<std::uint32_t>(i), best[i].doc});
  }
  return finish_matches(source, q, n, matches);
}

}  // namespace vanterol_core::roman_lookup::search_index::detail
