// Span reranking: each retrieved entry scored against the span (pair
// similarity of the variants and the entry's keys, gram similarity, width,
// onsets, frequency and flags), one reading per target text, best first,
// cut. Readings and entries split for scoring are remembered per thread.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "span_scoring_internal.h"
#include "span_text.h"
#include "vanterol/support/recent_map.h"
#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/utf8.h"
#include "weighted_span_internal.h"

namespace vanterol_core::decoder::weighted_span {

namespace normalization = roman_lookup::normalization;

namespace {

// A span's or an entry's texts as scoring reads them: chars, each char's
// gap cost and the least gap cost from it on (detail::least_gaps_from), the
// grams packed into integers (sorted for variants, in text order for entry
// keys) and, for variants, the substitution profile;
// all of it in one buffer, sized once and kept for the next texts when
// they fit. The texts themselves are viewed, not copied: the caller keeps
// them alive (an entry's keys live in its model). The views into the
// buffer stay where they are when the whole is moved.
class PreparedTexts {
 public:
  bool all_packed = true;

  PreparedTexts() = default;
  PreparedTexts(const PreparedTexts&) = delete;
  PreparedTexts& operator=(const PreparedTexts&) = delete;
  PreparedTexts(PreparedTexts&& other) noexcept { *this = std::move(other); }
  PreparedTexts& operator=(PreparedTexts&& other) noexcept {
    all_packed = other.all_packed;
    buffer_ = std::move(other.buffer_);
    capacity_ = std::exchange(other.capacity_, 0);
    texts_ = std::exchange(other.texts_, nullptr);
    count_ = std::exchange(other.count_, 0);
    return *this;
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view text(std::size_t i) const { return texts_[i].text; }
  const detail::CostedText& costed(std::size_t i) const { return texts_[i].costed; }
  std::u32string_view chars(std::size_t i) const { return texts_[i].costed.chars; }
  std::span<const detail::PackedGram> packed(std::size_t i) const { return texts_[i].grams; }
  std::span<const double> profile(std::size_t i) const { return texts_[i].profile; }

  // Frees the buffer when it holds more than `bytes`.
  void trim(std::size_t bytes) {
    if (capacity_ <= bytes) return;
    buffer_.reset();
    capacity_ = 0;
    texts_ = nullptr;
    count_ = 0;
  }

  // Variants are profiled, and their grams sorted.
  void prepare(std::span<const std::string_view> texts, bool variants) {
    const bool profiled = variants;
    // A text has no more chars, nor grams, than bytes.
    std::size_t bytes = 0;
    for (std::string_view text : texts) bytes += text.size();
    const Layout layout = carve(texts.size(), bytes, profiled);
    count_ = texts.size();
    all_packed = true;
    std::size_t at = 0;
    std::size_t grams_at = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::string_view text = texts[i];
      const std::size_t count = append_costed(text, layout, at);
      const std::u32string_view chars(layout.chars + at, count);
      // Every value read is written first: the buffer needs no zeros.
      PreparedText& out = *std::construct_at(texts_ + i);
      out.text = text;
      out.costed = detail::CostedText{chars, std::span<const double>(layout.gaps + at, count),
                                      std::span<const double>(layout.rests + at, count)};
      if (profiled) {
        const std::span<double> profile(layout.profiles + detail::kProfileLetters * at,
                                        detail::kProfileLetters * count);
        detail::substitution_profile(chars, profile);
        out.profile = profile;
      }
      at += count;
      detail::PackedGram* const at_grams = layout.grams + grams_at;
      const std::optional<std::size_t> grams = variants
                                                   ? detail::packed_grams(text, at_grams)
                                                   : detail::packed_grams_unsorted(text, at_grams);
      all_packed = grams && all_packed;
      out.grams = std::span<const detail::PackedGram>(layout.grams + grams_at, grams.value_or(0));
      grams_at += grams.value_or(0);
    }
  }

 private:
  struct PreparedText {
    std::string_view text;
    detail::CostedText costed;
    std::span<const detail::PackedGram> grams;
    std::span<const double> profile;
  };

  // Where each kind of value goes in the buffer.
  struct Layout {
    double* gaps;
    double* rests;
    double* profiles;  // variants only
    detail::PackedGram* grams;
    char32_t* chars;
  };

  // Room for `texts` texts of `bytes` bytes in all, the buffer grown when
  // too small; the kinds in order of alignment.
  Layout carve(std::size_t texts, std::size_t bytes, bool profiled) {
    const std::size_t doubles = (profiled ? 2 + detail::kProfileLetters : 2) * bytes;
    const std::size_t size = texts * sizeof(PreparedText) + doubles * sizeof(double) +
                             bytes * sizeof(detail::PackedGram) + bytes * sizeof(char32_t);
    if (size > capacity_) {
      buffer_.reset(new std::byte[size]);
      capacity_ = size;
    }
    std::byte* at = buffer_.get();
    texts_ = take<PreparedText>(at, texts);
    Layout layout{};
    layout.gaps = take<double>(at, bytes);
    layout.rests = take<double>(at, bytes);
    layout.profiles = profiled ? take<double>(at, doubles - 2 * bytes) : nullptr;
    layout.grams = take<detail::PackedGram>(at, bytes);
    layout.chars = take<char32_t>(at, bytes);
    return layout;
  }

  template <typename T>
  static T* take(std::byte*& at, std::size_t count) {
    T* const out = reinterpret_cast<T*>(at);
    at += count * sizeof(T);
    return out;
  }

  // Writes the text's chars from `at` on, their gap costs and the least gap
  // cost from each on; returns how many chars.
  static std::size_t append_costed(std::string_view text, const Layout& layout, std::size_t at) {
    char32_t* const chars = layout.chars + at;
    double* const gaps = layout.gaps + at;
    double* const rests = layout.rests + at;
    std::size_t count = text.size();
    if (!ascii_costed(text, chars, gaps)) {
      count = decoded(text, chars);
      const std::u32string_view view(chars, count);
      for (std::size_t pos = 0; pos < count; ++pos) gaps[pos] = detail::gap_cost_at(view, pos);
    }
    double least = 1.0;
    for (std::size_t k = count; k-- > 0;) {
      least = std::min(least, gaps[k]);
      rests[k] = least * (1.0 - 1e-6);
    }
    return count;
  }

  // An ASCII text's chars and their gap costs (detail::gap_cost_at) in one
  // pass; false, both unusable, when the text is not all ASCII.
  static bool ascii_costed(std::string_view text, char32_t* chars, double* gaps) {
    unsigned high = 0;
    unsigned previous = 0x100;  // no char
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      const auto b = static_cast<unsigned char>(text[pos]);
      high |= b;
      chars[pos] = b;
      gaps[pos] = b == previous ? 0.12 : (is_roman_vowel(b) ? 0.58 : 0.88);
      previous = b;
    }
    return high < 0x80;
  }

  // The text's chars, each invalid byte a U+FFFD of its own; how many.
  static std::size_t decoded(std::string_view text, char32_t* chars) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      // Roman text is nearly all ASCII, which needs no decoding.
      if (const auto b = static_cast<unsigned char>(text[pos]); b < 0x80) {
        chars[count++] = b;
        ++pos;
      } else if (auto c = vanterol_support::decode_one(text, pos)) {
        chars[count++] = *c;
      } else {
        chars[count++] = vanterol_support::kReplacementChar;
        ++pos;
      }
    }
    return count;
  }

  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_ = 0;
  PreparedText* texts_ = nullptr;  // in the buffer
  std::size_t count_ = 0;
};

// A span's variants, prepared, and their grams in a table when they fit.
struct PreparedVariants {
  PreparedTexts texts;
  detail::GramTable grams;
};

// The span's variants prepared into this thread's buffer, kept from span to
// span (up to kKeptVariantBytes; the variants of a whole long input may take
// more, and their buffer is given up at the next span): valid until the
// next call.
PreparedVariants& prepare_variants(const std::vector<std::string>& variants) {
  constexpr std::size_t kKeptVariantBytes = 64 * 1024;
  thread_local std::vector<std::string_view> views;
  thread_local std::vector<std::span<const detail::PackedGram>> grams;
  thread_local PreparedVariants out;
  views.assign(variants.begin(), variants.end());
  out.texts.trim(kKeptVariantBytes);
  out.texts.prepare(views, true);
  grams.clear();
  for (std::size_t i = 0; i < out.texts.size(); ++i) grams.push_back(out.texts.packed(i));
  if (!out.texts.all_packed || !out.grams.build(grams)) out.grams.disable();
  return out;
}

// An entry's keys as scoring compares them (the normalised key and the alias
// keys, skeleton keys left out), split for the similarities.
struct PreparedEntry {
  std::string onset;  // onset_key of the normalised key

  void begin(const RankedEntryView& entry) {
    onset = onset_key(entry.normalized_key());
    split_ = false;
  }

  // The keys in bytewise order, so that each shares the most edit-table rows
  // with the one before; split at the first call after begin, as an entry
  // whose fixed terms cannot reach the bar needs none of it.
  const PreparedTexts& texts(const RankedEntryView& entry) {
    if (split_) return texts_;
    thread_local std::vector<std::string_view> keys;
    keys.clear();
    const std::vector<std::string_view> aliases = entry.alias_keys();
    auto take = [&](std::string_view key) {
      if (!key.starts_with(normalization::kSkeletonPrefix)) keys.push_back(key);
    };
    take(entry.normalized_key());
    for (std::string_view key : aliases) take(key);
    std::sort(keys.begin(), keys.end());
    texts_.prepare(keys, false);
    split_ = true;
    return texts_;
  }

  // Gives up a buffer above `bytes`, so that a kept entry stays small.
  void trim(std::size_t bytes) { texts_.trim(bytes); }

 private:
  PreparedTexts texts_;
  bool split_ = false;
};

// A variant and an entry key, by their indices.
struct TextPair {
  std::size_t variant = 0;
  std::size_t key = 0;
};

// The largest similarity of a variant and an entry key: exact when it is at
// least `needed`, else possibly less. The pair `first` is compared first:
// the sooner the best pair is known, the sooner the others stop.
double pair_similarity(const PreparedTexts& key_texts, const PreparedTexts& prepared,
                       std::size_t variants, double needed, TextPair first) {
  double s = 0.0;
  if (variants == 0 || key_texts.empty()) return s;
  // The largest pair similarity does not depend on the order of the pairs.
  thread_local detail::EditRows rows;
  auto compare = [&](std::size_t vi, std::size_t ki) {
    if (const auto pair = rows.similarity_beyond(key_texts.costed(ki), prepared.costed(vi),
                                                 prepared.profile(vi), s, needed)) {
      s = std::max(s, *pair);
    }
    // No pair is more alike than equal texts.
    return s >= 1.0;
  };
  rows.begin_variant(prepared.chars(first.variant));
  if (compare(first.variant, first.key)) return s;
  for (std::size_t vi = 0; vi < variants; ++vi) {
    rows.begin_variant(prepared.chars(vi));
    for (std::size_t ki = 0; ki < key_texts.size(); ++ki) {
      if (vi == first.variant && ki == first.key) continue;
      if (compare(vi, ki)) return s;
    }
  }
  return s;
}

// Whether pair `a` comes before pair `b`, variants first.
bool pair_before(TextPair a, TextPair b) {
  return a.variant != b.variant ? a.variant < b.variant : a.key < b.key;
}

// The grams of key `ki`, sorted, in this thread's buffer (valid until the
// next call).
std::span<const detail::PackedGram> sorted_key_grams(const PreparedTexts& key_texts,
                                                     std::size_t ki) {
  thread_local std::vector<detail::PackedGram> sorted;
  const std::span<const detail::PackedGram> grams = key_texts.packed(ki);
  sorted.assign(grams.begin(), grams.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// gram_similarity_of by merging sorted grams, pair by pair.
double gram_similarity_merged(const PreparedTexts& key_texts,
                              const std::vector<std::string>& variants,
                              const PreparedTexts& prepared, TextPair& best) {
  const bool packed = prepared.all_packed && key_texts.all_packed;
  double g = 0.0;
  for (std::size_t ki = 0; ki < key_texts.size(); ++ki) {
    const std::string_view key = key_texts.text(ki);
    const std::span<const detail::PackedGram> b =
        packed ? sorted_key_grams(key_texts, ki) : std::span<const detail::PackedGram>();
    for (std::size_t vi = 0; vi < variants.size(); ++vi) {
      const double pair =
          packed ? detail::gram_similarity_packed(prepared.packed(vi), b, variants[vi], key)
                 : detail::gram_similarity_sorted(detail::sorted_grams(variants[vi]),
                                                  detail::sorted_grams(key), variants[vi], key);
      if (pair > g || (pair == g && pair > 0.0 && pair_before(TextPair{vi, ki}, best))) {
        g = pair;
        best = TextPair{vi, ki};
      }
    }
  }
  return g;
}

// The largest gram similarity of a variant and an entry key, and the first
// pair (variants first) that has it. With the variants' grams in a table,
// each key's grams are counted against all of them at once.
double gram_similarity_of(const PreparedTexts& key_texts, const std::vector<std::string>& variants,
                          PreparedVariants& prepared, TextPair& best) {
  detail::GramTable& table = prepared.grams;
  if (!table.usable() || !key_texts.all_packed) {
    return gram_similarity_merged(key_texts, variants, prepared.texts, best);
  }
  double g = 0.0;
  std::array<std::size_t, detail::GramTable::kTexts> common{};
  for (std::size_t ki = 0; ki < key_texts.size(); ++ki) {
    const std::string_view key = key_texts.text(ki);
    const std::span<const detail::PackedGram> b = key_texts.packed(ki);
    table.count_common(b, common);
    for (std::size_t vi = 0; vi < variants.size(); ++vi) {
      const std::span<const detail::PackedGram> a = prepared.texts.packed(vi);
      double pair = 0.0;
      if (a.empty() || b.empty()) {
        pair = variants[vi] == key ? 1.0 : 0.0;
      } else {
        pair = 2.0 * static_cast<double>(common[vi]) / static_cast<double>(a.size() + b.size());
      }
      if (pair > g || (pair == g && pair > 0.0 && pair_before(TextPair{vi, ki}, best))) {
        g = pair;
        best = TextPair{vi, ki};
      }
    }
  }
  return g;
}

// The score terms that depend on neither similarity: frequency, flags,
// width and onsets. In 64 bits: the caller adds them up wrapping.
std::int64_t fixed_terms(std::uint32_t f, bool exact, bool alias, std::size_t w,
                         std::string_view span_onset, std::string_view entry_onset) {
  std::int64_t score = round_score_term(120.0 * std::log(static_cast<double>(f) + 1.0));
  if (alias) score += 2300;
  if (exact) score += 3200;
  score += static_cast<std::int32_t>(static_cast<std::uint32_t>(220 * w));
  if (!span_onset.empty() && !entry_onset.empty()) {
    if (span_onset == entry_onset) {
      score += 500;
    } else if (span_onset.starts_with(entry_onset) || entry_onset.starts_with(span_onset)) {
      score += 220;
    }
  }
  return score;
}

// The least pair similarity that can still bring a reading with these fixed
// terms and this gram term to `bar` (the width bonus at its largest): a
// similarity below it gives a score below the bar, rounding included. Above
// 1 when no similarity can; 0 when every sum may wrap.
double similarity_for_bar(std::int64_t fixed, std::int32_t gram_term, std::size_t w,
                          std::int32_t bar) {
  constexpr std::int64_t kSane = std::int64_t{1} << 29;
  if (fixed <= -kSane || fixed >= kSane) return 0.0;
  const std::int64_t rest = std::int64_t{gram_term} + (w >= 5 ? 900 : 0);
  return static_cast<double>(bar - fixed - rest - 1) / 4600.0;
}

// The span's reading of one entry, or nothing when the entry is rejected or
// (given a `bar`) scores below it: an entry whose score cannot reach the bar
// is left as soon as that shows, its similarity unfinished. The gram
// similarity comes first, as it is cheap and tells how much the pair
// similarity must make up.
std::optional<SpanCandidate> score_prepared(std::size_t start, std::size_t end,
                                            std::string_view span, std::string_view span_onset,
                                            const RankedEntryView& entry,
                                            PreparedEntry& prepared_entry,
                                            const std::vector<std::string>& variants,
                                            PreparedVariants& prepared, bool exact,
                                            bool alias, std::optional<std::int32_t> bar) {
  const std::uint32_t f = entry.frequency();
  const std::size_t w = end > start ? end - start : 0;
  const std::int64_t fixed = fixed_terms(f, exact, alias, w, span_onset, prepared_entry.onset);
  if (bar && similarity_for_bar(fixed, 2200, w, *bar) > 1.0) return std::nullopt;
  const PreparedTexts& key_texts = prepared_entry.texts(entry);
  TextPair alike;
  const double g = variants.empty() || key_texts.empty()
                       ? 0.0
                       : gram_similarity_of(key_texts, variants, prepared, alike);
  const std::int32_t gram_term = round_score_term(2200.0 * g);
  // An unflagged entry below this similarity is rejected, so no pair below
  // it can change the outcome; nor can one below what the bar asks.
  double needed = exact || alias ? 0.0 : (f <= 1 ? 0.65 : 0.46);
  if (bar) {
    const double for_bar = similarity_for_bar(fixed, gram_term, w, *bar);
    if (for_bar > 1.0) return std::nullopt;
    needed = std::max(needed, for_bar);
  }
  const double s = pair_similarity(key_texts, prepared.texts, variants.size(), needed, alike);
  if (!exact && !alias && (s < 0.46 || (f <= 1 && s < 0.65))) return std::nullopt;

  std::int32_t score = static_cast<std::int32_t>(fixed);
  score = wrapping_add(score, gram_term);
  score = wrapping_add(score, round_score_term(4600.0 * s));
  if (w >= 5 && (exact || alias || s >= 0.72)) score = wrapping_add(score, 900);
  if (bar && score < *bar) return std::nullopt;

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
  prepared_entry.begin(entry);
  return score_prepared(start, end, span, onset_key(span), entry, prepared_entry, variants,
                        prepare_variants(variants), exact, alias, std::nullopt);
}

std::vector<SpanCandidate> WeightedSpanDecoder::rerank_span_candidates(
    std::size_t start, std::size_t end, std::string_view span) const {
  return *rerank_within(start, end, span, nullptr);
}

namespace {

// Recent reranked spans of this thread. A reading depends only on the
// decoder (lexicon and settings), the span text and its width, and typing
// asks for the same spans again at every key, so remembering them spares the
// gram pass. Per thread, so that no lock is needed; the spans not asked for
// lately give way first, so that the composition's own spans are never all
// read afresh at one key.
struct RerankMemo {
  static constexpr std::size_t kCapacity = 2048;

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
  vanterol_support::RecentMap<Key, std::vector<SpanCandidate>, KeyHash> readings{kCapacity};
};

RerankMemo& thread_memo() {
  thread_local RerankMemo memo;
  return memo;
}

// Recently scored entries of this thread, their keys split for scoring: the
// best entries of neighbouring spans are often the same. An entry's split
// keys depend on the lexicon model alone, so decoders over one model share
// them. Each entry has one slot, picked by its id; an entry that meets
// another there takes its place and its buffer, so that a miss allocates
// nothing once the slots have buffers of the usual size.
struct EntryMemo {
  static constexpr std::size_t kSlots = 128;
  // A slot keeps a buffer of at most this many bytes for the next entry.
  static constexpr std::size_t kKeptBytes = 2048;

  struct Slot {
    std::uint64_t model = 0;
    std::size_t id = 0;
    bool filled = false;
    PreparedEntry entry;
  };
  std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(kSlots);
  detail::ModelOwners owners;

  // The key of `data`'s entries.
  std::uint64_t model_key(const SharedLegacyData& data) {
    bool stale = false;
    const std::uint64_t key = owners.admit(data, stale);
    if (stale) {
      for (std::size_t i = 0; i < kSlots; ++i) slots[i].filled = false;
    }
    return key;
  }

  // The entry's slot, with its onset; its keys are split on demand.
  PreparedEntry& prepared(std::uint64_t model, std::size_t id, const RankedEntryView& entry) {
    const std::uint64_t mixed = (std::uint64_t{id} ^ model) * 0x9E3779B97F4A7C15ull;
    Slot& slot = slots[mixed >> 57];
    static_assert(kSlots == 128);
    if (slot.filled && slot.id == id && slot.model == model) return slot.entry;
    slot.entry.trim(kKeptBytes);
    slot.entry.begin(entry);
    slot.model = model;
    slot.id = id;
    slot.filled = true;
    return slot.entry;
  }
};

EntryMemo& thread_entries() {
  thread_local EntryMemo memo;
  return memo;
}

std::atomic<std::uint64_t> next_decoder_serial{1};

// The score a reading must reach to be among the `wanted` best of `kept`
// (one reading per text, as keep_best_per_text keeps them), or nothing while
// any reading can. A reading below it stays out of the first `wanted`
// whatever its text: it replaces no better reading of its own text, and
// `wanted` better ones of other texts are kept. The bar only rises.
std::optional<std::int32_t> reading_bar(const std::vector<SpanCandidate>& kept,
                                        std::size_t wanted) {
  if (wanted == 0 || kept.size() < wanted) return std::nullopt;
  thread_local std::vector<std::int32_t> scores;
  scores.clear();
  for (const SpanCandidate& c : kept) scores.push_back(c.score);
  std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(wanted - 1),
                   scores.end(), std::greater<>());
  return scores[wanted - 1];
}

}  // namespace

void detail::keep_best_per_text(std::vector<SpanCandidate>& kept, SpanCandidate candidate) {
  auto same = std::find_if(kept.begin(), kept.end(),
                           [&](const SpanCandidate& k) { return k.text == candidate.text; });
  if (same == kept.end()) {
    kept.push_back(std::move(candidate));
  } else if (span_candidate_before(candidate, *same)) {
    *same = std::move(candidate);
  }
}

std::uint64_t detail::new_decoder_serial() { return next_decoder_serial.fetch_add(1); }

std::optional<std::vector<SpanCandidate>> WeightedSpanDecoder::rerank_within(
    std::size_t start, std::size_t end, std::string_view span, const Deadline* deadline) const {
  RerankMemo& memo = thread_memo();
  RerankMemo::Key key{serial_, end > start ? end - start : 0, std::string(span)};
  if (const std::vector<SpanCandidate>* kept = memo.readings.find(key)) {
    std::vector<SpanCandidate> out = *kept;
    for (SpanCandidate& c : out) {
      c.start = start;
      c.end = end;
    }
    return out;
  }
  std::optional<std::vector<SpanCandidate>> out = rerank_uncached(start, end, span, deadline);
  if (out) memo.readings.insert(std::move(key), *out);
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
  PreparedVariants& prepared = prepare_variants(variants);
  const std::string span_onset = onset_key(span);
  EntryMemo& entries = thread_entries();
  const std::uint64_t model = entries.model_key(data_);
  std::vector<SpanCandidate> kept;
  for (const RetrievalHit& hit : *hits) {
    if (any_key_exact && !hit.signals.key_exact) continue;
    if (any_exact && !hit.signals.exact) continue;
    const RankedEntryView entry = data_->ranked_entry(hit.entry_id);
    std::optional<SpanCandidate> candidate = score_prepared(
        start, end, span, span_onset, entry, entries.prepared(model, hit.entry_id, entry),
        variants, prepared, hit.signals.exact, hit.signals.alias,
        reading_bar(kept, config_.reranked_per_span));
    if (!candidate) continue;
    detail::keep_best_per_text(kept, std::move(*candidate));
  }
  // One reading per text, so no two tie and any sort gives this order.
  std::sort(kept.begin(), kept.end(), span_candidate_before);
  if (kept.size() > config_.reranked_per_span) kept.resize(config_.reranked_per_span);
  return kept;
}

}  // namespace vanterol_core::decoder::weighted_span
