// Span retrieval: the entries a span's search variants reach, best first,
// cut. An exact key of the span gives its entries alone; under the time
// budget, exact or alias keys of any variant do. Otherwise the full pass
// counts gram-key postings, and the skeleton grams ("sk", "k:") list nearly
// every entry, so the pass walks each distinct gram of all variants once,
// adding its multiplicity, into a dense per-entry count array; the few
// entries marked by exact or alias keys are kept apart. The best hits are
// picked by integer keys (the flags and gram count, then the entry's
// precomputed rank under the remaining rules), skipping blocks of entries
// whose largest count cannot reach the current cut. With the image's side
// index the ranks come ready-made and the counts are kept by rank
// (span_retrieval_by_rank.cc); otherwise the ranks are computed when the
// decoder is built and the counts kept by entry id, here.
#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "span_retrieval_internal.h"
#include "span_scoring_internal.h"
#include "span_text.h"
#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/core/roman_lookup/dict/image_grams.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/bytes.h"
#include "vanterol/support/invariant.h"
#include "weighted_span_internal.h"

namespace vanterol_core::decoder::weighted_span {

namespace normalization = roman_lookup::normalization;
namespace section = roman_lookup::image_section;

roman_lookup::EntryRankKey detail::entry_rank_key(const LegacyData& data, std::size_t id) {
  const RankedEntryView entry = data.ranked_entry(id);
  return {entry.frequency(), entry.canonical_roman(), entry.target(), entry.frequency_lang(),
          static_cast<std::uint32_t>(id)};
}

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
  return roman_lookup::compare_entry_rank_keys(detail::entry_rank_key(data, a.entry_id),
                                               detail::entry_rank_key(data, b.entry_id));
}

detail::Slot& detail::RetrievalScratch::touch_overflow(std::size_t id) {
  return overflow.try_emplace(id, Slot{epoch, 0, 0}).first->second;
}

void detail::BestHits::insert(const Key& k) {
  best_.insert(std::upper_bound(best_.begin(), best_.end(), k, before), k);
  if (best_.size() > cut_) best_.pop_back();
}

namespace {

using detail::BestHits;
using detail::GramTimes;
using detail::kAlias;
using detail::kExact;
using detail::kInAliasSet;
using detail::kInFirstSet;
using detail::kKeyExact;
using detail::Ranks;
using detail::RetrievalScratch;
using detail::Slot;
using detail::unmarked;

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

// take(id) for every entry the side index files under the gram, as many
// times as the gram lists it.
template <typename Take>
void for_each_side_posting(const roman_lookup::SideIndexView& side, const std::string& gram,
                           const Take& take) {
  const std::optional<roman_lookup::SideGram> found = side.gram(gram);
  if (!found) return;
  auto take_times = [&](std::size_t rank, std::uint32_t times) {
    for (std::uint32_t t = 0; t < times; ++t) take(side.id_at(rank));
  };
  if (found->is_column) {
    for (std::size_t rank = 0; rank < side.entry_count(); ++rank) {
      take_times(rank, found->column[rank]);
    }
    return;
  }
  const std::size_t count = found->ranks.size() / 4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t v = vanterol_support::load_u32le(found->ranks.data() + 4 * i);
    take_times(v & roman_lookup::kSideRankMask, v >> roman_lookup::kSideRankBits);
  }
}

// take(id) for every entry the gram's postings list: from the image, from
// its side index when the image leaves them out, or from the lexicon in
// memory (owned mode, or an image without either).
template <typename Take>
void for_each_gram_posting(const LegacyData& data, const std::string& gram, const Take& take) {
  if (const std::optional<roman_lookup::DictionaryImageView>& image = data.dictionary_image) {
    if (roman_lookup::image_stores_grams(*image)) {
      auto found = image->lookup_key(image->section(section::kGramKeys),
                                     image->section(section::kGramPostings), gram);
      if (!found || !*found) return;
      const roman_lookup::ImageBytes run = (*found)->bytes();
      const std::size_t count = run.size() / roman_lookup::kPostingSize;
      const std::uint8_t* p = run.data();
      for (std::size_t i = 0; i < count; ++i, p += roman_lookup::kPostingSize) {
        take(vanterol_support::load_u32le(p));
      }
      return;
    }
    if (const auto& side = image->side_index()) {
      for_each_side_posting(*side, gram, take);
      return;
    }
  }
  const auto it = data.ranked_lexicon.gram_keys.find(gram);
  if (it == data.ranked_lexicon.gram_keys.end()) return;
  for (std::size_t id : it->second) take(id);
}

// The full pass posting by posting into the hit table. Used when some entry
// has no rank or a posting names no entry: the hits are then compared field
// by field, and a fault is met in the same order as the postings are.
std::optional<std::vector<RetrievalHit>> full_pass_by_postings(
    RetrievalScratch& scratch, std::size_t entries, const LegacyData& data,
    const std::vector<std::string>& variants, std::string_view key, const auto& over_budget,
    std::size_t cut, const Ranks& entry_rank_) {
  scratch.begin(entries);
  for (const std::string& variant : variants) {
    const bool is_key = variant == key;
    data.ranked_exact_entry_ids(variant, scratch.ids);
    for (std::size_t id : scratch.ids) {
      scratch.touch(id).flags |= kInFirstSet | kExact | (is_key ? kKeyExact : 0);
    }
    data.ranked_alias_entry_ids(variant, scratch.ids);
    for (std::size_t id : scratch.ids) scratch.touch(id).flags |= kInFirstSet | kAlias;
    for (const std::string& gram : normalization::char_ngrams(variant)) {
      if (over_budget()) return std::nullopt;
      for_each_gram_posting(data, gram, [&](std::size_t id) {
        Slot& s = scratch.touch(id);
        s.flags |= kInFirstSet;
        ++s.gram_hits;
      });
    }
  }
  return select_hits(scratch, kInFirstSet, cut, entry_rank_, data);
}

// The entries an exact key of the variant marks, and those its alias keys
// mark, flagged `alias_flags`.
void mark_keys(RetrievalScratch& scratch, const LegacyData& data, const std::string& variant,
               std::string_view key, std::uint8_t alias_flags, bool& any_exact, bool& any_alias) {
  const bool is_key = variant == key;
  std::vector<std::size_t>& ids = scratch.ids;
  data.ranked_exact_entry_ids(variant, ids);
  const std::uint8_t exact_flags = kInFirstSet | kExact | (is_key ? kKeyExact : 0);
  for (std::size_t id : ids) scratch.touch(id).flags |= exact_flags;
  any_exact = any_exact || !ids.empty();
  data.ranked_alias_entry_ids(variant, ids);
  for (std::size_t id : ids) scratch.touch(id).flags |= alias_flags;
  any_alias = any_alias || !ids.empty();
}

// The budget's shortcut: the entries of exact keys of any variant, else
// those of alias keys when the key is longer than three characters.
std::optional<std::vector<RetrievalHit>> shortcut_hits(
    RetrievalScratch& scratch, const LegacyData& data, const std::vector<std::string>& variants,
    std::string_view key, std::size_t entries, std::size_t cut, const Ranks& ranks) {
  scratch.begin(entries);
  bool any_exact = false;
  bool any_alias = false;
  for (const std::string& variant : variants) {
    mark_keys(scratch, data, variant, key, kInAliasSet, any_exact, any_alias);
  }
  if (any_exact) return select_hits(scratch, kInFirstSet, cut, ranks, data);
  if (any_alias && detail::char_count(key) > 3) {
    return select_hits(scratch, kInAliasSet, cut, ranks, data);
  }
  return std::nullopt;
}

// Marks the exact and alias keys of every variant and gathers their
// distinct grams with their multiplicity; false when over budget.
bool mark_and_gather(RetrievalScratch& scratch, const LegacyData& data,
                     const std::vector<std::string>& variants, std::string_view key,
                     const auto& over_budget, GramTimes& grams) {
  for (const std::string& variant : variants) {
    bool any_exact = false;
    bool any_alias = false;
    mark_keys(scratch, data, variant, key, kInFirstSet | kAlias, any_exact, any_alias);
    for (std::string& gram : normalization::char_ngrams(variant)) {
      if (over_budget()) return false;
      auto same = std::find_if(grams.begin(), grams.end(),
                               [&](const auto& g) { return g.first == gram; });
      if (same != grams.end()) {
        ++same->second;
      } else {
        grams.emplace_back(std::move(gram), 1);
      }
    }
  }
  return true;
}

// The full pass's counts by entry id into scratch.counts (ids past the entry
// count into the hit table); false when over budget.
bool count_by_id(RetrievalScratch& scratch, const LegacyData& data, const GramTimes& grams,
                 const auto& over_budget) {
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
  for (const auto& [gram, times] : grams) {
    if (over_budget()) return false;
    for_each_gram_posting(data, gram, [&, t = times](std::size_t id) { count_posting(id, t); });
  }
  return true;
}

}  // namespace

void detail::prepare_retrieval_scratch(std::size_t entries) {
  RetrievalScratch& scratch = thread_scratch();
  const std::size_t limit = std::min<std::size_t>(entries, std::numeric_limits<std::uint32_t>::max());
  if (scratch.slots.size() < limit) scratch.slots.resize(limit);
  if (scratch.counts.size() < limit) scratch.counts.resize(limit);
  scratch.size_rank_tables(limit);
  prepare_count_tables(limit);
}

std::size_t WeightedSpanDecoder::entry_count() const {
  if (data_->dictionary_image) {
    return data_->dictionary_image->section(section::kEntries).size() / roman_lookup::kEntrySize;
  }
  return data_->ranked_lexicon.entries.size();
}

std::vector<RetrievalHit> WeightedSpanDecoder::retrieve_candidates(
    const std::vector<std::string>& variants, std::string_view key) const {
  return *retrieve_within(variants, key, nullptr);
}

std::optional<std::vector<RetrievalHit>> WeightedSpanDecoder::retrieve_within(
    const std::vector<std::string>& variants, std::string_view key,
    const Deadline* deadline) const {
  const LegacyData& data = *data_;
  RetrievalScratch& scratch = detail::thread_scratch();
  const std::size_t shortcut_cut = std::max<std::size_t>(config_.candidates_per_span, 1);
  const Ranks ranks{entry_rank_, side_};

  // 1. The retrieval key is an exact key: its entries alone.
  {
    std::vector<std::size_t>& ids = scratch.ids;
    data.ranked_exact_entry_ids(key, ids);
    if (!ids.empty()) {
      scratch.begin(entry_count());
      for (std::size_t id : ids) scratch.touch(id).flags |= kInFirstSet | kKeyExact | kExact;
      return select_hits(scratch, kInFirstSet, shortcut_cut, ranks, data);
    }
  }

  // 2. Exact or alias keys of any variant, when the budget is enforced.
  if (config_.enforce_time_budget) {
    if (auto hits = shortcut_hits(scratch, data, variants, key, entry_count(), shortcut_cut,
                                  ranks)) {
      return hits;
    }
  }

  // 3. The full pass: exact and alias keys and the gram postings of every
  // variant. A gram counts once per occurrence in every variant, so each
  // distinct gram is walked once with its multiplicity.
  const std::size_t cut = config_.candidates_per_span;
  const auto over_budget = [deadline] { return deadline && deadline->over(); };
  if (ranks.size() < entry_count() || cut > detail::kMaxShortCut) {
    return full_pass_by_postings(scratch, entry_count(), data, variants, key, over_budget, cut,
                                 ranks);
  }
  scratch.begin(entry_count());
  GramTimes grams;
  if (!mark_and_gather(scratch, data, variants, key, over_budget, grams)) return std::nullopt;
  if (side_ && scratch.overflow.empty()) {
    return detail::full_pass_by_rank(scratch, *side_, serial_, grams, cut, over_budget);
  }
  if (!count_by_id(scratch, data, grams, over_budget)) return std::nullopt;
  if (!scratch.overflow.empty()) {
    return full_pass_by_postings(scratch, entry_count(), data, variants, key, over_budget, cut,
                                 ranks);
  }
  return select_full_pass(scratch, cut, ranks);
}

// ---------------------------------------------------------------------------
// Entry ranks

std::vector<std::uint32_t> detail::build_entry_ranks(const LegacyData& data, std::size_t count) {
  if (count >= std::numeric_limits<std::uint32_t>::max()) return {};
  std::vector<roman_lookup::EntryRankKey> keys;
  keys.reserve(count);
  try {
    for (std::size_t id = 0; id < count; ++id) {
      keys.push_back(detail::entry_rank_key(data, id));
    }
  } catch (const vanterol_support::InvariantViolation&) {
    // Broken entries: retrieval compares hits field by field instead, and
    // reports the fault where it reads the entry.
    return {};
  }
  return roman_lookup::rank_entries(std::move(keys));
}

}  // namespace vanterol_core::decoder::weighted_span
