// Span retrieval, span scoring and reranking.
//
// The full pass counts gram-key postings, and the skeleton grams ("sk", "k:")
// list nearly every entry. The pass therefore walks each distinct gram of all
// variants once, adding its multiplicity, into a dense per-entry count array;
// the few entries marked by exact or alias keys are kept apart. The best hits
// are picked by integer keys (the flags and gram count, then the entry's
// precomputed rank under the remaining rules), skipping blocks of entries
// whose largest count cannot reach the current cut. With the image's side
// index the ranks come ready-made and the counts are kept by rank (heavy
// grams as dense columns); otherwise the ranks are computed when the decoder
// is built and the counts kept by entry id.
#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "span_scoring_internal.h"
#include "span_text.h"
#include "vanterol/core/decoder/weighted_span.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/bytes.h"
#include "vanterol/support/invariant.h"
#include "weighted_span_internal.h"

namespace vanterol_core::decoder {

namespace normalization = roman_lookup::normalization;
namespace section = roman_lookup::image_section;

// ---------------------------------------------------------------------------
// Orders and scoring

std::weak_ordering compare_retrieval_hits(const RetrievalHit& a, const RetrievalHit& b,
                                          const LegacyData& data) {
  const RetrievalSignals& x = a.signals;
  const RetrievalSignals& y = b.signals;
  if (x.key_exact != y.key_exact)
    return x.key_exact ? std::weak_ordering::less : std::weak_ordering::greater;
  if (x.exact != y.exact) return x.exact ? std::weak_ordering::less : std::weak_ordering::greater;
  if (x.alias != y.alias) return x.alias ? std::weak_ordering::less : std::weak_ordering::greater;
  if (x.gram_hits != y.gram_hits) return y.gram_hits <=> x.gram_hits;
  if (a.entry_id == b.entry_id) return std::weak_ordering::equivalent;
  const RankedEntryView ea = data.ranked_entry(a.entry_id);
  const RankedEntryView eb = data.ranked_entry(b.entry_id);
  if (const auto fa = ea.frequency(), fb = eb.frequency(); fa != fb) return fb <=> fa;
  if (const auto c = ea.canonical_roman() <=> eb.canonical_roman(); c != 0) return c;
  if (const auto c = ea.target() <=> eb.target(); c != 0) return c;
  if (const auto c = ea.frequency_lang() <=> eb.frequency_lang(); c != 0) return c;
  return a.entry_id <=> b.entry_id;
}

namespace {

// A span's or an entry's texts as scoring reads them: chars, each char's
// gap cost and the least gap cost from it on (detail::least_gaps_from), and
// the grams packed into integers; all texts in one buffer of each kind.
struct PreparedTexts {
  std::vector<std::vector<double>> profiles;  // variants only
  bool all_packed = true;

  std::size_t size() const { return char_at_.empty() ? 0 : char_at_.size() - 1; }
  std::u32string_view chars(std::size_t i) const {
    return std::u32string_view(chars_).substr(char_at_[i], char_at_[i + 1] - char_at_[i]);
  }
  std::span<const double> gaps(std::size_t i) const {
    return std::span<const double>(gaps_).subspan(char_at_[i], char_at_[i + 1] - char_at_[i]);
  }
  std::span<const double> rests(std::size_t i) const {
    return std::span<const double>(rests_).subspan(char_at_[i], char_at_[i + 1] - char_at_[i]);
  }
  std::span<const detail::PackedGram> packed(std::size_t i) const {
    return std::span<const detail::PackedGram>(packed_).subspan(gram_at_[i],
                                                                gram_at_[i + 1] - gram_at_[i]);
  }

  template <typename Texts>
  void prepare(const Texts& texts) {
    chars_.clear();
    gaps_.clear();
    rests_.clear();
    packed_.clear();
    char_at_.assign(1, 0);
    gram_at_.assign(1, 0);
    all_packed = true;
    thread_local std::vector<detail::PackedGram> grams;
    for (const auto& text : texts) {
      const std::size_t first = chars_.size();
      chars_ += detail::chars_of(text);
      const std::u32string_view chars = std::u32string_view(chars_).substr(first);
      for (std::size_t pos = 0; pos < chars.size(); ++pos) gaps_.push_back(gap_cost(chars, pos));
      rests_.resize(gaps_.size());
      double least = 1.0;
      for (std::size_t k = gaps_.size(); k-- > first;) {
        least = std::min(least, gaps_[k]);
        rests_[k] = least * (1.0 - 1e-6);
      }
      char_at_.push_back(chars_.size());
      const bool packed = detail::packed_grams(text, grams);
      all_packed = packed && all_packed;
      if (packed) packed_.insert(packed_.end(), grams.begin(), grams.end());
      gram_at_.push_back(packed_.size());
    }
  }

 private:
  std::u32string chars_;
  std::vector<double> gaps_;
  std::vector<double> rests_;
  std::vector<detail::PackedGram> packed_;
  std::vector<std::size_t> char_at_;
  std::vector<std::size_t> gram_at_;
};

using PreparedVariants = PreparedTexts;

PreparedVariants prepare_variants(const std::vector<std::string>& variants) {
  PreparedVariants out;
  out.prepare(variants);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out.profiles.push_back(detail::substitution_profile(out.chars(i)));
  }
  return out;
}

// An entry's keys as scoring compares them (the normalised key and the alias
// keys, skeleton keys left out), split for the similarities.
struct PreparedEntry {
  std::vector<std::string> keys;
  PreparedTexts texts;
  std::string onset;  // onset_key of the normalised key
  // The keys in the order of their chars, so that each shares the most
  // edit-table rows with the one before.
  std::vector<std::size_t> order;

  void prepare(const RankedEntryView& entry) {
    keys.clear();
    auto take = [&](std::string_view key) {
      if (!key.starts_with(normalization::kSkeletonPrefix)) keys.emplace_back(key);
    };
    const std::string_view normalized_key = entry.normalized_key();
    take(normalized_key);
    for (std::string_view key : entry.alias_keys()) take(key);
    texts.prepare(keys);
    onset = onset_key(normalized_key);
    order.resize(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return texts.chars(a) < texts.chars(b); });
  }
};

std::optional<SpanCandidate> score_prepared(std::size_t start, std::size_t end,
                                            std::string_view span, const RankedEntryView& entry,
                                            const PreparedEntry& prepared_entry,
                                            const std::vector<std::string>& variants,
                                            const PreparedVariants& prepared, bool exact,
                                            bool alias) {
  const std::vector<std::string>& keys = prepared_entry.keys;
  const PreparedTexts& key_texts = prepared_entry.texts;
  const std::uint32_t f = entry.frequency();
  // An unflagged entry below this similarity is rejected, so no pair below
  // it can change the outcome.
  const double needed = exact || alias ? 0.0 : (f <= 1 ? 0.65 : 0.46);
  double s = 0.0;
  double g = 0.0;
  // The largest pair similarity does not depend on the order of the pairs.
  if (!variants.empty() && !keys.empty()) {
    thread_local detail::EditRows rows;
    for (std::size_t vi = 0; vi < variants.size(); ++vi) {
      rows.begin_variant(prepared.chars(vi));
      for (const std::size_t ki : prepared_entry.order) {
        if (const auto pair = rows.similarity_beyond(
                key_texts.chars(ki), key_texts.gaps(ki), key_texts.rests(ki), prepared.chars(vi),
                prepared.gaps(vi), prepared.rests(vi), prepared.profiles[vi], s, needed)) {
          s = std::max(s, *pair);
        }
      }
    }
  }
  // The gram similarity only counts for an entry that is kept.
  if (!exact && !alias && (s < 0.46 || (f <= 1 && s < 0.65))) return std::nullopt;
  if (!variants.empty() && !keys.empty()) {
    const bool packed = prepared.all_packed && key_texts.all_packed;
    for (std::size_t vi = 0; vi < variants.size(); ++vi) {
      for (std::size_t ki = 0; ki < keys.size(); ++ki) {
        g = std::max(g, packed ? detail::gram_similarity_packed(prepared.packed(vi),
                                                                key_texts.packed(ki),
                                                                variants[vi], keys[ki])
                               : detail::gram_similarity_sorted(detail::sorted_grams(variants[vi]),
                                                                detail::sorted_grams(keys[ki]),
                                                                variants[vi], keys[ki]));
      }
    }
  }

  const std::size_t w = end > start ? end - start : 0;
  std::int32_t score = round_score_term(120.0 * std::log(static_cast<double>(f) + 1.0));
  score = wrapping_add(score, round_score_term(2200.0 * g));
  if (alias) score = wrapping_add(score, 2300);
  if (exact) score = wrapping_add(score, 3200);
  score = wrapping_add(score, static_cast<std::int32_t>(static_cast<std::uint32_t>(220 * w)));
  const std::string o1 = onset_key(span);
  const std::string& o2 = prepared_entry.onset;
  if (!o1.empty() && !o2.empty()) {
    if (o1 == o2) {
      score = wrapping_add(score, 500);
    } else if (o1.starts_with(o2) || o2.starts_with(o1)) {
      score = wrapping_add(score, 220);
    }
  }
  score = wrapping_add(score, round_score_term(4600.0 * s));
  if (w >= 5 && (exact || alias || s >= 0.72)) score = wrapping_add(score, 900);

  SpanCandidate out;
  out.roman = std::string(span);
  out.text = std::string(entry.target());
  out.canonical_roman = std::string(entry.canonical_roman());
  if (auto tag = entry.first_tag()) out.first_tag = std::string(*tag);
  if (auto tag = entry.last_tag()) out.last_tag = std::string(*tag);
  out.start = start;
  out.end = end;
  out.similarity = s;
  out.score = score;
  out.confidence_bps = clamp_bps(score);
  out.from_model = false;
  out.lexicon_verified = true;
  return out;
}

}  // namespace

std::optional<SpanCandidate> score_span_candidate(std::size_t start, std::size_t end,
                                                  std::string_view span,
                                                  const RankedEntryView& entry,
                                                  const std::vector<std::string>& variants,
                                                  bool exact, bool alias) {
  PreparedEntry prepared_entry;
  prepared_entry.prepare(entry);
  return score_prepared(start, end, span, entry, prepared_entry, variants,
                        prepare_variants(variants), exact, alias);
}

// ---------------------------------------------------------------------------
// Hit sets

namespace {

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
  std::vector<Slot> slots;
  std::uint32_t epoch = 0;
  std::size_t limit = 0;  // ids below it live in `slots`
  std::vector<std::uint32_t> touched;
  std::map<std::size_t, Slot> overflow;  // ids past the entry count (broken data)
  // Gram counts of the full pass per entry id below `limit`; cleared at the
  // start of each pass.
  std::vector<std::uint32_t> counts;
  // The same in 16 bits, for a full pass whose counts cannot pass 2^15.
  std::vector<std::uint16_t> narrow_counts;
  // The side index's posting counts of the full pass by rank, for the ranks
  // in `touched_ranks` (those stamped with `epoch`).
  std::vector<std::uint32_t> rank_stamps;
  std::vector<std::uint32_t> rank_counts;
  std::vector<std::uint32_t> touched_ranks;

  void begin(std::size_t entries) {
    limit = std::min<std::size_t>(entries, std::numeric_limits<std::uint32_t>::max());
    if (slots.size() < limit) slots.resize(limit);
    touched.clear();
    touched_ranks.clear();
    overflow.clear();
    if (++epoch == 0) {
      for (auto& s : slots) s.stamp = 0;
      std::fill(rank_stamps.begin(), rank_stamps.end(), 0);
      epoch = 1;
    }
  }

  void size_rank_tables(std::size_t size) {
    if (rank_stamps.size() < size) {
      rank_stamps.resize(size, 0);
      rank_counts.resize(size, 0);
    }
  }

  void count_rank(std::uint32_t rank, std::uint32_t times) {
    if (rank_stamps[rank] != epoch) {
      rank_stamps[rank] = epoch;
      rank_counts[rank] = 0;
      touched_ranks.push_back(rank);
    }
    rank_counts[rank] += times;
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
    return overflow.try_emplace(id, Slot{epoch, 0, 0}).first->second;
  }
};

RetrievalScratch& thread_scratch() {
  thread_local RetrievalScratch scratch;
  return scratch;
}

}  // namespace

void detail::prepare_retrieval_scratch(std::size_t entries) {
  RetrievalScratch& scratch = thread_scratch();
  const std::size_t limit = std::min<std::size_t>(entries, std::numeric_limits<std::uint32_t>::max());
  if (scratch.slots.size() < limit) scratch.slots.resize(limit);
  if (scratch.counts.size() < limit) scratch.counts.resize(limit);
  if (scratch.narrow_counts.size() < limit) scratch.narrow_counts.resize(limit);
  scratch.size_rank_tables(limit);
}

std::size_t WeightedSpanDecoder::entry_count() const {
  if (data_->dictionary_image) {
    return data_->dictionary_image->section(section::kEntries).size() / roman_lookup::kEntrySize;
  }
  return data_->ranked_lexicon.entries.size();
}

namespace {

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

// The hits of one set, best first, cut. The shortcuts' alias set marks
// membership alone: all its hits are alias hits and nothing else.
std::vector<RetrievalHit> select_hits(RetrievalScratch& scratch, std::uint8_t member_mask,
                                      std::size_t cut, const Ranks& entry_rank_,
                                      const LegacyData& data) {
  auto to_hit = [&](std::size_t id, const Slot& s) {
    RetrievalHit hit;
    hit.entry_id = id;
    const std::uint8_t f = member_mask == kInAliasSet ? std::uint8_t{kAlias} : s.flags;
    hit.signals.key_exact = (f & kKeyExact) != 0;
    hit.signals.exact = (f & kExact) != 0;
    hit.signals.alias = (f & kAlias) != 0;
    hit.signals.gram_hits = member_mask == kInFirstSet ? s.gram_hits : 0;
    return hit;
  };
  if (cut == 0) return {};

  if (!entry_rank_.empty() && scratch.overflow.empty()) {
    struct Key {
      std::uint64_t primary;  // flags above the gram count; larger first
      std::uint32_t rank;     // smaller first
      std::uint32_t id;
    };
    std::vector<Key> keys;
    keys.reserve(scratch.touched.size());
    for (std::uint32_t id : scratch.touched) {
      const Slot& s = scratch.slots[id];
      if ((s.flags & member_mask) == 0) continue;
      const RetrievalHit hit = to_hit(id, s);
      const std::uint64_t primary =
          (std::uint64_t{hit.signals.key_exact} << 63) | (std::uint64_t{hit.signals.exact} << 62) |
          (std::uint64_t{hit.signals.alias} << 61) | hit.signals.gram_hits;
      keys.push_back(Key{primary, entry_rank_[id], id});
    }
    auto before = [](const Key& a, const Key& b) {
      return a.primary != b.primary ? a.primary > b.primary : a.rank < b.rank;
    };
    const std::size_t kept = std::min(cut, keys.size());
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end(),
                      before);
    std::vector<RetrievalHit> hits;
    hits.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i)
      hits.push_back(to_hit(keys[i].id, scratch.slots[keys[i].id]));
    return hits;
  }

  // Without ranks (some entry could not be read): the comparator itself.
  std::vector<RetrievalHit> hits;
  for (std::uint32_t id : scratch.touched) {
    const Slot& s = scratch.slots[id];
    if (s.flags & member_mask) hits.push_back(to_hit(id, s));
  }
  for (const auto& [id, s] : scratch.overflow) {
    if (s.flags & member_mask) hits.push_back(to_hit(id, s));
  }
  std::stable_sort(hits.begin(), hits.end(), [&](const RetrievalHit& a, const RetrievalHit& b) {
    return compare_retrieval_hits(a, b, data) < 0;
  });
  if (hits.size() > cut) hits.resize(cut);
  return hits;
}

// Cuts up to this size are kept in a short sorted list by the full pass.
constexpr std::size_t kMaxShortCut = 64;

// With the side index, a gram whose postings reach this share of the entries
// is summed densely; the others are counted entry by entry while they reach
// no more than kSparsePostingShare in all.
constexpr std::size_t kDenseRunShare = 32;
constexpr std::size_t kSparsePostingShare = 4;

// Whether an entry is not in the first set (or not met at all): what the
// full pass offers by its gram count alone.
bool unmarked(const RetrievalScratch& scratch, std::size_t id) {
  const Slot& s = scratch.slots[id];
  return s.stamp != scratch.epoch || (s.flags & kInFirstSet) == 0;
}

// A marked entry's key: its flags above its gram count.
std::uint64_t marked_primary(const Slot& s, std::uint64_t count) {
  return (std::uint64_t{(s.flags & kKeyExact) != 0} << 63) |
         (std::uint64_t{(s.flags & kExact) != 0} << 62) |
         (std::uint64_t{(s.flags & kAlias) != 0} << 61) | (std::uint64_t{s.gram_hits} + count);
}

// The full pass's best `cut` entries so far, in order: the larger key first
// (flags above the gram count), then the smaller rank.
class BestHits {
 public:
  explicit BestHits(std::size_t cut) : cut_(cut) { best_.reserve(cut + 1); }

  void offer(std::uint64_t primary, std::uint32_t rank, std::uint32_t id) {
    const Key k{primary, rank, id};
    if (best_.size() == cut_ && !before(k, best_.back())) return;
    best_.insert(std::upper_bound(best_.begin(), best_.end(), k, before), k);
    if (best_.size() > cut_) best_.pop_back();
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
  std::size_t cut_;
  std::vector<Key> best_;
};

// The full pass's best hits, with ranks for every entry and no id past the
// entry count. Entries marked by exact or alias keys rank above every other,
// so they are keyed apart; the others are the entries with a gram count,
// picked from the dense counts block by block.
std::vector<RetrievalHit> select_full_pass(RetrievalScratch& scratch, std::size_t cut,
                                           const Ranks& entry_rank_) {
  constexpr std::size_t kBlock = 64;
  const std::uint32_t* counts = scratch.counts.data();
  const std::size_t n = scratch.limit;
  if (cut == 0) return {};

  BestHits best(cut);

  // Marked entries: all are in the set, whatever their count.
  for (std::uint32_t id : scratch.touched) {
    const Slot& s = scratch.slots[id];
    if ((s.flags & kInFirstSet) == 0) continue;
    const std::uint64_t primary = marked_primary(s, counts[id]);
    best.offer(primary, entry_rank_[id], id);
  }
  // Entries reached by grams alone, unless already offered.
  for (std::size_t base = 0; base < n; base += kBlock) {
    const std::size_t stop = std::min(n, base + kBlock);
    std::uint32_t top = 0;
    for (std::size_t id = base; id < stop; ++id) top = std::max(top, counts[id]);
    if (top == 0) continue;
    if (best.full() && top < best.floor()) continue;
    for (std::size_t id = base; id < stop; ++id) {
      if (counts[id] == 0 || !unmarked(scratch, id)) continue;
      best.offer(counts[id], entry_rank_[id], static_cast<std::uint32_t>(id));
    }
  }

  return best.hits(scratch);
}

// The full pass posting by posting into the hit table. Used when some entry
// has no rank or a posting names no entry: the hits are then compared field
// by field, and a fault is met in the same order as the postings are.
std::optional<std::vector<RetrievalHit>> full_pass_by_postings(
    RetrievalScratch& scratch, std::size_t entries, const LegacyData& data,
    const std::vector<std::string>& variants, std::string_view key, const auto& over_budget,
    std::size_t cut, const Ranks& entry_rank_) {
  scratch.begin(entries);
  const std::optional<roman_lookup::DictionaryImageView>& image = data.dictionary_image;
  for (const std::string& variant : variants) {
    const bool is_key = variant == key;
    for (std::size_t id : data.ranked_exact_entry_ids(variant)) {
      scratch.touch(id).flags |= kInFirstSet | kExact | (is_key ? kKeyExact : 0);
    }
    for (std::size_t id : data.ranked_alias_entry_ids(variant)) {
      scratch.touch(id).flags |= kInFirstSet | kAlias;
    }
    for (const std::string& gram : normalization::char_ngrams(variant)) {
      if (over_budget()) return std::nullopt;
      if (image) {
        auto found = image->lookup_key(image->section(section::kGramKeys),
                                       image->section(section::kGramPostings), gram);
        if (!found || !*found) continue;
        const roman_lookup::ImageBytes run = (*found)->bytes();
        const std::size_t count = run.size() / roman_lookup::kPostingSize;
        const std::uint8_t* p = run.data();
        for (std::size_t i = 0; i < count; ++i, p += roman_lookup::kPostingSize) {
          Slot& s = scratch.touch(vanterol_support::load_u32le(p));
          s.flags |= kInFirstSet;
          ++s.gram_hits;
        }
      } else {
        const auto it = data.ranked_lexicon.gram_keys.find(gram);
        if (it == data.ranked_lexicon.gram_keys.end()) continue;
        for (std::size_t id : it->second) {
          Slot& s = scratch.touch(id);
          s.flags |= kInFirstSet;
          ++s.gram_hits;
        }
      }
    }
  }
  return select_hits(scratch, kInFirstSet, cut, entry_rank_, data);
}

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

// Whether some count of counts[base..stop) may be above `low`; a range of
// 64 is judged by its or-ed bits, a shorter last one count by count.
template <typename Count>
bool range_may_pass(const Count* counts, std::size_t base, std::size_t stop, std::uint64_t low) {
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
// it: a column, or a long run of (rank, times) postings in ascending rank.
struct DenseTerm {
  const std::uint8_t* bytes;  // the column, or the postings
  std::uint32_t postings;     // 0 for a column
  std::uint32_t times;        // how often the pass counts the gram
  friend bool operator==(const DenseTerm&, const DenseTerm&) = default;
};

// A posting term's count at one rank (its postings ascend in rank): the
// last posting at or below the rank, found by halving without a branch on
// the comparison.
std::uint32_t posting_count(const DenseTerm& t, std::uint32_t rank) {
  const std::uint8_t* at = t.bytes;
  std::size_t length = t.postings;
  while (length > 1) {
    const std::size_t half = length / 2;
    const std::uint32_t r = vanterol_support::load_u32le(at + 4 * half) & roman_lookup::kSideRankMask;
    at = r <= rank ? at + 4 * half : at;
    length -= half;
  }
  const std::uint32_t v = vanterol_support::load_u32le(at);
  return (v & roman_lookup::kSideRankMask) == rank ? t.times * (v >> roman_lookup::kSideRankBits)
                                                   : 0u;
}

// The dense terms' summed count at one rank.
std::uint32_t dense_count(const std::vector<DenseTerm>& terms, std::uint32_t rank) {
  std::uint32_t sum = 0;
  for (const DenseTerm& t : terms) {
    sum += t.postings == 0 ? t.times * t.bytes[rank] : posting_count(t, rank);
  }
  return sum;
}

// rank_counts[rank] += the dense terms' count there, for every counted rank
// (those in touched_ranks). A posting term is searched at each such rank,
// or walked once when that is shorter, its ranks ascending through the
// stamps.
void add_dense_counts(RetrievalScratch& scratch, const std::vector<DenseTerm>& terms) {
  const std::vector<std::uint32_t>& ranks = scratch.touched_ranks;
  std::uint32_t* const counts = scratch.rank_counts.data();
  for (const DenseTerm& t : terms) {
    if (t.postings == 0) {
      for (const std::uint32_t r : ranks) counts[r] += t.times * t.bytes[r];
      continue;
    }
    if (t.postings <= ranks.size() * std::bit_width(t.postings)) {
      const std::uint32_t* stamps = scratch.rank_stamps.data();
      const std::uint8_t* p = t.bytes;
      for (std::size_t i = 0; i < t.postings; ++i, p += 4) {
        const std::uint32_t v = vanterol_support::load_u32le(p);
        const std::uint32_t r = v & roman_lookup::kSideRankMask;
        if (stamps[r] == scratch.epoch) counts[r] += t.times * (v >> roman_lookup::kSideRankBits);
      }
    } else {
      for (const std::uint32_t r : ranks) counts[r] += posting_count(t, r);
    }
  }
}

// counts[rank] = the dense terms' counts, for every rank below n. A column
// is written over the old counts, so that they need no clearing pass of
// their own; the sums do not depend on the order of the terms.
// counts[rank] += times x listed for each (rank, listed) posting of the
// `postings` at `p`, four at a time (one after the other, so that repeated
// ranks add up).
template <typename Count>
void scatter_postings(Count* counts, const std::uint8_t* p, std::size_t postings,
                      std::uint32_t times) {
  auto take = [&](const std::uint8_t* at) {
    const std::uint32_t v = vanterol_support::load_u32le(at);
    Count& c = counts[v & roman_lookup::kSideRankMask];
    c = static_cast<Count>(c + times * (v >> roman_lookup::kSideRankBits));
  };
  std::size_t i = 0;
  for (; i + 4 <= postings; i += 4, p += 16) {
    take(p);
    take(p + 4);
    take(p + 8);
    take(p + 12);
  }
  for (; i < postings; ++i, p += 4) take(p);
}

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
  // Every posting term is in strictly ascending rank, as dense_count reads.
  bool searchable = true;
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

// The top of these terms, or nothing the first time they are met. The sums
// are made in `narrow` when `fits_narrow` (no sum can pass 2^15), else in
// `sums`.
const DenseTop* dense_top(std::uint64_t decoder, const std::vector<DenseTerm>& terms,
                          std::size_t n, std::size_t length, std::vector<std::uint32_t>& sums,
                          std::vector<std::uint16_t>& narrow, bool fits_narrow) {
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
  for (const DenseTerm& t : terms) {
    for (std::size_t i = 1; i < t.postings && top.searchable; ++i) {
      const std::uint32_t a = vanterol_support::load_u32le(t.bytes + 4 * (i - 1));
      const std::uint32_t b = vanterol_support::load_u32le(t.bytes + 4 * i);
      top.searchable = (a & roman_lookup::kSideRankMask) < (b & roman_lookup::kSideRankMask);
    }
  }
  auto sum_and_scan = [&](auto& table) {
    if (table.size() < n) table.resize(n);
    set_dense_terms(table.data(), terms, n);
    scan_dense_top(top, table.data(), n, length);
  };
  if (fits_narrow) {
    sum_and_scan(narrow);
  } else {
    sum_and_scan(sums);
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
                                                  const std::vector<DenseTerm>& terms,
                                                  const DenseTop* top) {
  if (cut == 0) return {};
  BestHits best(cut);
  auto counted = [&](std::uint32_t rank) { return scratch.rank_stamps[rank] == scratch.epoch; };
  // From here on a counted rank's count holds its dense count too.
  add_dense_counts(scratch, terms);

  for (std::uint32_t id : scratch.touched) {
    const Slot& s = scratch.slots[id];
    if ((s.flags & kInFirstSet) == 0) continue;
    const std::uint32_t rank = side.rank_of(id);
    const std::uint32_t count = counted(rank) ? scratch.rank_counts[rank] : dense_count(terms, rank);
    const std::uint64_t primary = marked_primary(s, count);
    best.offer(primary, rank, id);
  }
  for (std::uint32_t rank : scratch.touched_ranks) {
    const std::uint32_t id = side.id_at(rank);
    if (!unmarked(scratch, id)) continue;
    best.offer(scratch.rank_counts[rank], rank, id);
  }
  if (top) {
    for (std::size_t i = 0; i < top->ranks.size(); ++i) {
      const std::uint32_t rank = top->ranks[i];
      if (counted(rank)) continue;
      const std::uint32_t id = side.id_at(rank);
      if (!unmarked(scratch, id)) continue;
      best.offer(top->sums[i], rank, id);
    }
  }

  return best.hits(scratch);
}

}  // namespace


std::vector<RetrievalHit> WeightedSpanDecoder::retrieve_candidates(
    const std::vector<std::string>& variants, std::string_view key) const {
  return *retrieve_within(variants, key, nullptr);
}

std::optional<std::vector<RetrievalHit>> WeightedSpanDecoder::retrieve_within(
    const std::vector<std::string>& variants, std::string_view key,
    const Deadline* deadline) const {
  const LegacyData& data = *data_;
  RetrievalScratch& scratch = thread_scratch();
  const std::size_t shortcut_cut = std::max<std::size_t>(config_.candidates_per_span, 1);
  const Ranks ranks{entry_rank_, side_};

  // 1. The retrieval key is an exact key: its entries alone.
  {
    const std::vector<std::size_t> ids = data.ranked_exact_entry_ids(key);
    if (!ids.empty()) {
      scratch.begin(entry_count());
      for (std::size_t id : ids) scratch.touch(id).flags |= kInFirstSet | kKeyExact | kExact;
      return select_hits(scratch, kInFirstSet, shortcut_cut, ranks, data);
    }
  }

  // 2. Exact or alias keys of any variant, when the budget is enforced.
  if (config_.enforce_time_budget) {
    scratch.begin(entry_count());
    bool any_exact = false;
    bool any_alias = false;
    for (const std::string& variant : variants) {
      const bool is_key = variant == key;
      for (std::size_t id : data.ranked_exact_entry_ids(variant)) {
        scratch.touch(id).flags |= kInFirstSet | kExact | (is_key ? kKeyExact : 0);
        any_exact = true;
      }
      for (std::size_t id : data.ranked_alias_entry_ids(variant)) {
        scratch.touch(id).flags |= kInAliasSet;
        any_alias = true;
      }
    }
    if (any_exact) return select_hits(scratch, kInFirstSet, shortcut_cut, ranks, data);
    if (any_alias && detail::char_count(key) > 3) {
      return select_hits(scratch, kInAliasSet, shortcut_cut, ranks, data);
    }
  }

  // 3. The full pass: exact and alias keys and the gram postings of every
  // variant. A gram counts once per occurrence in every variant, so each
  // distinct gram is walked once with its multiplicity.
  const std::size_t cut = config_.candidates_per_span;
  const auto over_budget = [deadline] { return deadline && deadline->over(); };
  if (ranks.size() < entry_count() || cut > kMaxShortCut) {
    return full_pass_by_postings(scratch, entry_count(), data, variants, key, over_budget, cut,
                                 ranks);
  }
  scratch.begin(entry_count());
  std::vector<std::pair<std::string, std::uint32_t>> grams;
  for (const std::string& variant : variants) {
    const bool is_key = variant == key;
    for (std::size_t id : data.ranked_exact_entry_ids(variant)) {
      scratch.touch(id).flags |= kInFirstSet | kExact | (is_key ? kKeyExact : 0);
    }
    for (std::size_t id : data.ranked_alias_entry_ids(variant)) {
      scratch.touch(id).flags |= kInFirstSet | kAlias;
    }
    for (std::string& gram : normalization::char_ngrams(variant)) {
      if (deadline && deadline->over()) return std::nullopt;
      auto same = std::find_if(grams.begin(), grams.end(),
                               [&](const auto& g) { return g.first == gram; });
      if (same != grams.end()) {
        ++same->second;
      } else {
        grams.emplace_back(std::move(gram), 1);
      }
    }
  }

  // With the side index the counts are kept by rank, the postings already
  // renumbered. The grams that list many entries (the side index's columns
  // and long runs) are dense terms; the short runs are counted entry by
  // entry and the best of the entries only dense terms reach come from the
  // terms' top. When the short runs are long in all, or counts could wrap,
  // everything is summed over every entry instead.
  if (side_ && scratch.overflow.empty()) {
    std::vector<DenseTerm> terms;
    std::vector<std::pair<vanterol_support::Bytes, std::uint32_t>> runs;
    std::size_t postings = 0;
    std::uint64_t occurrences = 0;
    const std::size_t long_run = std::max<std::size_t>(scratch.limit / kDenseRunShare, 1);
    for (const auto& [gram, times] : grams) {
      if (deadline && deadline->over()) return std::nullopt;
      occurrences += times;
      const std::optional<roman_lookup::SideGram> found = side_->gram(gram);
      if (!found) continue;
      const std::size_t count = found->ranks.size() / 4;
      if (found->is_column) {
        terms.push_back(DenseTerm{found->column, 0, times});
      } else if (count >= long_run) {
        terms.push_back(DenseTerm{found->ranks.data(), static_cast<std::uint32_t>(count), times});
      } else {
        runs.emplace_back(found->ranks, times);
        postings += count;
      }
    }
    auto for_each_posting = [&](const auto& take) {
      for (const auto& [run, times] : runs) {
        const std::uint8_t* p = run.data();
        for (std::size_t i = 0; i < run.size() / 4; ++i, p += 4) {
          const std::uint32_t v = vanterol_support::load_u32le(p);
          take(v & roman_lookup::kSideRankMask, times * (v >> roman_lookup::kSideRankBits));
        }
      }
    };
    // In a fixed order, so that spans with the same dense terms share a top.
    std::sort(terms.begin(), terms.end(), [](const DenseTerm& a, const DenseTerm& b) {
      return std::less<const std::uint8_t*>{}(a.bytes, b.bytes);
    });
    // No entry's count reaches 2^32 below this many gram occurrences.
    constexpr std::uint64_t kUnwrappedOccurrences = 1u << 20;
    // Each occurrence adds at most 255 to an entry's count, so below this
    // many no count passes 2^15 and 16 bits hold them (half the memory
    // that each dense term's pass walks).
    constexpr std::uint64_t kNarrowOccurrences = 128;
    // Every entry the short runs reach is read at every posting term.
    std::size_t posting_terms = 0;
    for (const DenseTerm& t : terms) posting_terms += t.postings != 0;
    if (postings * (1 + posting_terms) <= scratch.limit / kSparsePostingShare &&
        occurrences < kUnwrappedOccurrences) {
      const DenseTop* top =
          terms.empty() ? nullptr
                        : dense_top(serial_, terms, scratch.limit, cut, scratch.counts,
                                    scratch.narrow_counts, occurrences < kNarrowOccurrences);
      if (terms.empty() || (top && top->searchable)) {
        scratch.size_rank_tables(scratch.limit);
        for_each_posting(
            [&](std::uint32_t rank, std::uint32_t count) { scratch.count_rank(rank, count); });
        return select_full_pass_sparse(scratch, cut, *side_, terms, top);
      }
    }
    auto dense_pass = [&](auto& table) {
      using Count = typename std::remove_reference_t<decltype(table)>::value_type;
      if (table.size() < scratch.limit) table.resize(scratch.limit);
      Count* const counts = table.data();
      set_dense_terms(counts, terms, scratch.limit);
      for (const auto& [run, times] : runs) {
        scatter_postings(counts, run.data(), run.size() / 4, times);
      }
      return select_full_pass_by_rank(scratch, cut, *side_, static_cast<const Count*>(counts));
    };
    if (occurrences < kNarrowOccurrences) return dense_pass(scratch.narrow_counts);
    return dense_pass(scratch.counts);
  }
  scratch.counts.assign(scratch.limit, 0);
  std::uint32_t* const counts = scratch.counts.data();

  auto count_posting = [&](std::size_t id, std::uint32_t times) {
    if (id < scratch.limit) {
      counts[id] += times;
    } else {
      Slot& s = scratch.touch(id);
      s.flags |= kInFirstSet;
      s.gram_hits += times;
    }
  };
  const std::optional<roman_lookup::DictionaryImageView>& image = data.dictionary_image;
  for (const auto& [gram, times] : grams) {
    if (deadline && deadline->over()) return std::nullopt;
    if (image) {
      auto found = image->lookup_key(image->section(section::kGramKeys),
                                     image->section(section::kGramPostings), gram);
      if (!found || !*found) continue;
      const roman_lookup::ImageBytes run = (*found)->bytes();
      const std::size_t count = run.size() / roman_lookup::kPostingSize;
      const std::uint8_t* p = run.data();
      for (std::size_t i = 0; i < count; ++i, p += roman_lookup::kPostingSize) {
        count_posting(vanterol_support::load_u32le(p), times);
      }
    } else {
      const auto it = data.ranked_lexicon.gram_keys.find(gram);
      if (it == data.ranked_lexicon.gram_keys.end()) continue;
      for (std::size_t id : it->second) count_posting(id, times);
    }
  }
  if (!scratch.overflow.empty()) {
    return full_pass_by_postings(scratch, entry_count(), data, variants, key, over_budget, cut,
                                 ranks);
  }
  return select_full_pass(scratch, cut, ranks);
}

std::vector<SpanCandidate> WeightedSpanDecoder::rerank_span_candidates(
    std::size_t start, std::size_t end, std::string_view span) const {
  return *rerank_within(start, end, span, nullptr);
}

namespace {

// Recent reranked spans of this thread. A reading depends only on the
// decoder (lexicon and settings), the span text and its width, and typing
// asks for the same spans again at every key, so remembering them spares the
// gram pass. Per thread, so that no lock is needed; dropped as a whole when
// full.
struct RerankMemo {
  static constexpr std::size_t kCapacity = 4096;

  struct Key {
    std::uint64_t decoder;
    std::size_t width;
    std::string span;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string_view>{}(k.span) ^ (k.width * 0x9E3779B97F4A7C15ull) ^
             (k.decoder * 0xC2B2AE3D27D4EB4Full);
    }
  };
  std::unordered_map<Key, std::vector<SpanCandidate>, KeyHash> readings;
};

RerankMemo& thread_memo() {
  thread_local RerankMemo memo;
  return memo;
}

// Recently scored entries of this thread, their keys split for scoring: the
// best entries of neighbouring spans are often the same. An entry's split
// keys depend on the lexicon model alone, so decoders over one model share
// them. Dropped as a whole when full.
struct EntryMemo {
  static constexpr std::size_t kCapacity = 2048;

  struct Key {
    std::uint64_t model;
    std::size_t id;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::size_t>{}(k.id) ^ (k.model * 0xC2B2AE3D27D4EB4Full);
    }
  };
  std::unordered_map<Key, PreparedEntry, KeyHash> entries;
  detail::ModelOwners owners;

  // The key of `data`'s entries.
  std::uint64_t model_key(const SharedLegacyData& data) {
    bool stale = false;
    const std::uint64_t key = owners.admit(data, stale);
    if (stale) entries.clear();
    return key;
  }

  const PreparedEntry& prepared(std::uint64_t model, std::size_t id,
                                const RankedEntryView& entry) {
    const Key key{model, id};
    if (const auto it = entries.find(key); it != entries.end()) return it->second;
    PreparedEntry fresh;
    fresh.prepare(entry);
    if (entries.size() >= kCapacity) entries.clear();
    return entries.emplace(key, std::move(fresh)).first->second;
  }
};

EntryMemo& thread_entries() {
  thread_local EntryMemo memo;
  return memo;
}

std::atomic<std::uint64_t> next_decoder_serial{1};

}  // namespace

std::uint64_t detail::new_decoder_serial() { return next_decoder_serial.fetch_add(1); }

std::optional<std::vector<SpanCandidate>> WeightedSpanDecoder::rerank_within(
    std::size_t start, std::size_t end, std::string_view span, const Deadline* deadline) const {
  RerankMemo& memo = thread_memo();
  RerankMemo::Key key{serial_, end > start ? end - start : 0, std::string(span)};
  if (const auto it = memo.readings.find(key); it != memo.readings.end()) {
    std::vector<SpanCandidate> out = it->second;
    for (SpanCandidate& c : out) {
      c.start = start;
      c.end = end;
    }
    return out;
  }
  std::optional<std::vector<SpanCandidate>> out = rerank_uncached(start, end, span, deadline);
  if (out) {
    if (memo.readings.size() >= RerankMemo::kCapacity) memo.readings.clear();
    memo.readings.emplace(std::move(key), *out);
  }
  return out;
}

std::optional<std::vector<SpanCandidate>> WeightedSpanDecoder::rerank_uncached(
    std::size_t start, std::size_t end, std::string_view span, const Deadline* deadline) const {
  const std::vector<std::string> variants = normalization::roman_search_variants(span);
  if (variants.empty()) return std::vector<SpanCandidate>{};
  std::optional<std::vector<RetrievalHit>> hits =
      retrieve_within(variants, variants.front(), deadline);
  if (!hits) return std::nullopt;
  if (hits->empty()) return std::vector<SpanCandidate>{};

  bool any_key_exact = false;
  bool any_exact = false;
  for (const RetrievalHit& hit : *hits) {
    any_key_exact |= hit.signals.key_exact;
    any_exact |= hit.signals.exact;
  }
  const PreparedVariants prepared = prepare_variants(variants);
  EntryMemo& entries = thread_entries();
  const std::uint64_t model = entries.model_key(data_);
  std::vector<SpanCandidate> kept;
  for (const RetrievalHit& hit : *hits) {
    if (any_key_exact && !hit.signals.key_exact) continue;
    if (any_exact && !hit.signals.exact) continue;
    const RankedEntryView entry = data_->ranked_entry(hit.entry_id);
    std::optional<SpanCandidate> candidate =
        score_prepared(start, end, span, entry, entries.prepared(model, hit.entry_id, entry),
                       variants, prepared, hit.signals.exact, hit.signals.alias);
    if (!candidate) continue;
    auto same = std::find_if(kept.begin(), kept.end(),
                             [&](const SpanCandidate& k) { return k.text == candidate->text; });
    if (same == kept.end()) {
      kept.push_back(std::move(*candidate));
    } else if (span_candidate_before(*candidate, *same)) {
      *same = std::move(*candidate);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), span_candidate_before);
  if (kept.size() > config_.reranked_per_span) kept.resize(config_.reranked_per_span);
  return kept;
}

// ---------------------------------------------------------------------------
// Entry ranks

std::vector<std::uint32_t> detail::build_entry_ranks(const LegacyData& data, std::size_t count) {
  if (count >= std::numeric_limits<std::uint32_t>::max()) return {};
  std::vector<roman_lookup::EntryRankKey> keys;
  keys.reserve(count);
  try {
    for (std::size_t id = 0; id < count; ++id) {
      const RankedEntryView entry = data.ranked_entry(id);
      keys.push_back({entry.frequency(), entry.canonical_roman(), entry.target(),
                      entry.frequency_lang(), static_cast<std::uint32_t>(id)});
    }
  } catch (const vanterol_support::InvariantViolation&) {
    // Broken entries: retrieval compares hits field by field instead, and
    // reports the fault where it reads the entry.
    return {};
  }
  return roman_lookup::rank_entries(std::move(keys));
}

}  // namespace vanterol_core::decoder
