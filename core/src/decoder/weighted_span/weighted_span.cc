// Beam search over span readings and the weighted decode.
#include "vanterol/core/decoder/weighted_span/weighted_span.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "span_text.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/invariant.h"
#include "vanterol/support/recent_map.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"
#include "weighted_span_internal.h"

namespace vanterol_core::decoder::weighted_span {

namespace section = roman_lookup::image_section;

namespace {

// Shared by all decoders in the process and raised once at the top of each decode() call, so calls
// that fail on empty text are counted too. Relaxed order is enough because no other data is
// published through the number.
std::atomic<std::uint64_t> WEIGHTED_SPAN_DECODE_CALLS{0};

// Adding 1 before the logarithm makes a count of 0 give a term of 0 instead of minus infinity.
// With factor 260, a count of 9 gives 260 * ln 10, about 599, so growth flattens quickly as counts
// rise.
std::int32_t log_term(double factor, std::uint64_t count) {
  return round_score_term(factor * std::log(static_cast<double>(count) + 1.0));
}

// A word that is absent and a word stored with 0 read the same, which lets callers test for "> 0"
// alone.
std::uint32_t count_or_zero(const roman_lookup::StringCountMap& map, std::string_view word) {
  const auto it = map.find(word);
  return it == map.end() ? 0 : it->second;
}

std::uint32_t pair_count_or_zero(const roman_lookup::PairCountMap& map, std::string_view first,
                                 std::string_view second) {
  const auto it = map.find(roman_lookup::StringViewPair{first, second});
  return it == map.end() ? 0 : it->second;
}

// A failed image read must not pass for an unseen word: a 0 here would quietly send the language
// model to its next fallback and change the ranking. The lookup's own error text goes along with
// the message.
std::uint32_t image_count_or_throw(roman_lookup::LexiconResult<std::uint32_t> result,
                                   const char* message) {
  if (!result) vanterol_support::throw_invariant(message, result.error().message());
  return *result;
}

// Exactly one word between White_Space characters.
bool is_single_word(std::string_view text) {
  // Words are counted where a run of non-space characters begins, so leading, trailing or doubled
  // spaces do not matter. Empty or blank text has 0 words and is refused just like text of two
  // words.
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : detail::chars_of(text)) {
    if (vanterol_support::is_white_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words == 1;
}

// The language-model terms of recent words and word pairs, per thread: the
// beam extends the same readings again at every key. A term depends only on
// the lexicon model and the words, so decoders over one model share them.
// The terms not asked for lately give way first.
class LanguageModelMemo {
 public:
  // The limit holds for each of the two maps separately, not for their sum.
  static constexpr std::size_t kCapacity = 2048;

  // The key of `data`'s terms.
  std::uint64_t model_key(const SharedLegacyData& data) {
    // When the owners report staleness, both maps are emptied before the key is handed out, so no
    // term stored earlier can be answered under it. Every lookup therefore has to take its model
    // key from here first.
    bool stale = false;
    const std::uint64_t key = owners_.admit(data, stale);
    if (stale) {
      unigrams_.clear();
      bigrams_.clear();
    }
    return key;
  }

  template <typename Compute>
  std::int32_t unigram(std::uint64_t model, std::string_view w, const Compute& compute) {
    // A unigram key carries no length, so on its own it could equal the bytes of some pair key.
    // The separate maps keep the two kinds of term apart.
    return find_or_add(unigrams_, key(model, {}, w, false), compute);
  }
  template <typename Compute>
  std::int32_t bigram(std::uint64_t model, std::string_view p, std::string_view w,
                      const Compute& compute) {
    return find_or_add(bigrams_, key(model, p, w, true), compute);
  }

 private:
  using Map = vanterol_support::RecentMap<std::string, std::int32_t>;

  // The model, then the words, the first with its length in front; valid
  // until the next call.
  const std::string& key(std::uint64_t model, std::string_view p, std::string_view w,
                         bool pair) {
    // The model takes a fixed number of bytes, and the length before the first word marks where
    // that word stops: without it the pairs "ab", "c" and "a", "bc" would share one key. The
    // buffer is a member so that its storage is reused from lookup to lookup.
    key_.assign(reinterpret_cast<const char*>(&model), sizeof model);
    if (pair) {
      const std::uint64_t size = p.size();
      key_.append(reinterpret_cast<const char*>(&size), sizeof size);
      key_.append(p);
    }
    key_.append(w);
    return key_;
  }

  template <typename Compute>
  static std::int32_t find_or_add(Map& map, const std::string& key, const Compute& compute) {
    // The key refers to the shared buffer and is used again after compute() returns. A compute
    // function must therefore not ask this memo for another term, as that would overwrite the key
    // and store the result under the wrong words.
    if (const std::int32_t* kept = map.find(key)) return *kept;
    const std::int32_t term = compute();
    map.insert(key, term);
    return term;
  }

  std::string key_;
  Map unigrams_{kCapacity};
  Map bigrams_{kCapacity};
  detail::ModelOwners owners_;
};

// One memo per thread means the maps and the key buffer need no lock, at the price of each thread
// computing its own terms.
LanguageModelMemo& thread_language_model_memo() {
  thread_local LanguageModelMemo memo;
  return memo;
}

}  // namespace

std::uint64_t weighted_span_decode_calls() {
  return WEIGHTED_SPAN_DECODE_CALLS.load(std::memory_order_relaxed);
}

void reset_weighted_span_decode_calls() {
  WEIGHTED_SPAN_DECODE_CALLS.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Count lookups

std::uint32_t WeightedSpanDecoder::word_unigram_count(std::string_view word) const {
  // A dictionary image, when there is one, answers alone: the in-memory maps are consulted only
  // without it, never as a second try for a word the image lacks. The other count lookups below
  // follow the same rule.
  if (const auto& image = data_->dictionary_image) {
    return image_count_or_throw(image->unigram_count(image->section(section::kWordUnigrams), word),
                                "dictionary image word unigram count");
  }
  return count_or_zero(data_->ranked_lexicon.word_unigrams, word);
}

std::uint32_t WeightedSpanDecoder::corpus_word_unigram_count(std::string_view word) const {
  if (const auto& image = data_->dictionary_image) {
    return image_count_or_throw(
        image->unigram_count(image->section(section::kCorpusWordUnigrams), word),
        "dictionary image corpus word unigram count");
  }
  return count_or_zero(data_->ranked_lexicon.corpus_word_unigrams, word);
}

std::uint32_t WeightedSpanDecoder::word_bigram_count(std::string_view first,
                                                     std::string_view second) const {
  if (const auto& image = data_->dictionary_image) {
    return image_count_or_throw(
        image->bigram_count(image->section(section::kWordBigrams), first, second),
        "dictionary image word bigram count");
  }
  return pair_count_or_zero(data_->ranked_lexicon.word_bigrams, first, second);
}

std::uint32_t WeightedSpanDecoder::corpus_word_bigram_count(std::string_view first,
                                                            std::string_view second) const {
  if (const auto& image = data_->dictionary_image) {
    return image_count_or_throw(
        image->bigram_count(image->section(section::kCorpusWordBigrams), first, second),
        "dictionary image corpus word bigram count");
  }
  return pair_count_or_zero(data_->ranked_lexicon.corpus_word_bigrams, first, second);
}

std::uint32_t WeightedSpanDecoder::tag_bigram_count(std::string_view first,
                                                    std::string_view second) const {
  if (const auto& image = data_->dictionary_image) {
    return image_count_or_throw(
        image->bigram_count(image->section(section::kTagBigrams), first, second),
        "dictionary image tag bigram count");
  }
  return pair_count_or_zero(data_->ranked_lexicon.tag_bigrams, first, second);
}

// ---------------------------------------------------------------------------
// Items

BeamItem WeightedSpanDecoder::extend_beam(const BeamItem& item, const SpanCandidate& span,
                                          const HistoryMap& history,
                                          const composer::ComposerAnalysis& analysis) const {
  BeamItem next;
  extend_beam_into(next, item, span, history, analysis);
  return next;
}

void WeightedSpanDecoder::extend_beam_into(BeamItem& next, const BeamItem& item,
                                           const SpanCandidate& span, const HistoryMap& history,
                                           const composer::ComposerAnalysis& analysis) const {
  apply_beam_step(next, item, span, beam_step(item, span, history, analysis));
}

// The pair term falls back from the corpus bigram to the word bigram and then to a fixed penalty;
// the word term falls back through three unigram tables. The first span of a reading has no
// predecessor and gets the word term alone. A corpus pair seen 3 times gives 320 * ln 4, about
// 444.
std::int32_t WeightedSpanDecoder::language_model_term(const BeamItem& item,
                                                     const std::string& w) const {
  LanguageModelMemo& memo = thread_language_model_memo();
  const std::uint64_t model = memo.model_key(data_);
  std::int32_t lm = 0;
  if (!item.spans.empty()) {
    const std::string& p = item.spans.back().text;
    // The result is kept for later readings, so the function may depend on nothing but the model
    // and these two words. Anything taken from the rest of the item, the history or the
    // configuration would leak into other decodes.
    lm = memo.bigram(model, p, w, [&] {
      if (const std::uint32_t cb = corpus_word_bigram_count(p, w); cb > 0) {
        return log_term(320.0, cb);
      }
      if (const std::uint32_t wb = word_bigram_count(p, w); wb > 0) return log_term(260.0, wb);
      const bool both_seen =
          data_->corpus_surface_unigram_count(p) > 0 && data_->corpus_surface_unigram_count(w) > 0;
      // Two words the corpus knows but never shows together cost 40. If either is unknown to it,
      // the pair costs 90.
      return both_seen ? std::int32_t{-40} : std::int32_t{-90};
    });
  }
  lm = wrapping_add(lm, memo.unigram(model, w, [&] {
    if (const std::uint32_t c = data_->corpus_surface_unigram_count(w); c > 0) {
      return log_term(260.0, c);
    }
    if (const std::uint32_t u = corpus_word_unigram_count(w); u > 0) return log_term(240.0, u);
    // The last table needs no test, since a word missing there as well has a count of 0 and so a
    // term of 0.
    return log_term(180.0, word_unigram_count(w));
  }));
  return lm;
}

WeightedSpanDecoder::BeamStep WeightedSpanDecoder::beam_step(
    const BeamItem& item, const SpanCandidate& span, const HistoryMap& history,
    const composer::ComposerAnalysis& analysis) const {
  // Each part is summed apart and added once: wrapping sums do not depend on
  // their grouping.
  BeamStep step;
  step.span = span.score;

  // Span length: short spans cost, long well-matched ones gain.
  const std::size_t x = detail::char_count(span.roman);
  // The flat 2200 is charged for every span, so a reading cut into many spans pays it many times.
  // With the 280 per character, 2 characters come to -1800 + 560 - 2200 = -3440, 4 to -1580, 5 to
  // -400 (or +400 when well matched), and 7 to +160.
  std::int32_t length = x < 3 ? -1800 : x == 3 ? -1000 : x == 4 ? -500 : 400;
  length = wrapping_add(length, static_cast<std::int32_t>(static_cast<std::uint32_t>(280 * x)));
  if (x >= 5 && span.similarity >= 0.62) length = wrapping_add(length, 800);
  length = wrapping_add(length, -2200);
  step.segmentation = length;

  // Composer boundaries, only when every chunk is a proper one.
  if (std::all_of(analysis.chunks.begin(), analysis.chunks.end(), detail::long_enough)) {
    const std::size_t s = span.start;
    const std::size_t e = span.end;
    // The tests are not exclusive, and one chunk can trigger several. Against chunks [0,5) and
    // [5,10), a span [0,5) earns 260 + 260 = 520. A span [0,7) gets 260 - 950 = -690 from the
    // first chunk and -650 - 950 = -1600 from the second, because it runs over their border and
    // stops inside the latter.
    std::int32_t boundary = 0;
    for (const auto& chunk : analysis.chunks) {
      if (chunk.length() < 4) continue;
      const std::size_t cs = chunk.start;
      const std::size_t ce = chunk.end;
      if (s == cs) boundary += 260;
      if (cs < s && s < ce) boundary -= 650;
      if (e == ce) boundary += 260;
      if (cs < e && e < ce) boundary -= 650;
      if (s < cs && cs < e) boundary -= 950;
      if (s < ce && ce < e) boundary -= 950;
      step.segmentation = wrapping_add(step.segmentation, boundary);
      boundary = 0;
    }
  }

  // Computed at every weight: an item's parts say what each term gave, also
  // those the live weights leave out of the order.
  step.language_model = language_model_term(item, span.text);

  // Part-of-speech transition.
  if (!item.spans.empty() && item.spans.back().last_tag && span.first_tag) {
    const std::string& last = *item.spans.back().last_tag;
    const std::string& first = *span.first_tag;
    // An unseen pair is penalised only when both tags have counts of their own; for a tag the
    // model does not know, the step's tag part is left as it was.
    if (const std::uint32_t g = tag_bigram_count(last, first); g > 0) {
      step.tag = log_term(28.0, g);
    } else if (data_->tag_unigram_count(last) > 0 && data_->tag_unigram_count(first) > 0) {
      step.tag = -18;
    }
  }

  if (!history.empty()) {
    if (const auto it = history.find(span.text); it != history.end()) {
      // Each recorded use is worth 80 up to 8 uses: 3 uses give 240, and 8 or 20 both give 640.
      // The minimum is taken in 64 bits before the narrowing, so a huge count cannot wrap.
      step.history = static_cast<std::int32_t>(80 * std::min<std::uint64_t>(it->second, 8));
    }
  }
  return step;
}

// Gives the score that apply_beam_step would lead to, without copying any spans. The two must add
// the same parts in the same way: a part added to only one of them would make the beam drop
// extensions by a score they would not really have.
std::int32_t WeightedSpanDecoder::stepped_score(const BeamItem& item, const BeamStep& step) const {
  BeamItem parts;
  parts.span_score = wrapping_add(item.span_score, step.span);
  parts.segmentation_score = wrapping_add(item.segmentation_score, step.segmentation);
  parts.language_model_score = wrapping_add(item.language_model_score, step.language_model);
  parts.tag_score = wrapping_add(item.tag_score, step.tag);
  parts.history_score = wrapping_add(item.history_score, step.history);
  return weighted_score(parts, config_);
}

void WeightedSpanDecoder::apply_beam_step(BeamItem& next, const BeamItem& item,
                                          const SpanCandidate& span, const BeamStep& step) const {
  // Room for the new span first, so that copying the item and appending
  // to it allocate at most once.
  next.spans.reserve(item.spans.size() + 1);
  // The target may be a recycled item with old spans and scores, and this assignment replaces them
  // all. The additions below must come after it.
  next = item;
  next.end = span.end;
  next.span_score = wrapping_add(next.span_score, step.span);
  next.segmentation_score = wrapping_add(next.segmentation_score, step.segmentation);
  next.language_model_score = wrapping_add(next.language_model_score, step.language_model);
  next.tag_score = wrapping_add(next.tag_score, step.tag);
  next.history_score = wrapping_add(next.history_score, step.history);
  next.spans.push_back(span);
}

// Rewards a reading whose complete text was used before, with 140 per use up to 12 uses, so at
// most 1680. It is meant for finished readings and must run once per item, because each call adds
// the bonus again; this comes on top of the per-span history from beam_step.
void WeightedSpanDecoder::add_whole_text_history(BeamItem& item, const HistoryMap& history) const {
  if (history.empty()) return;
  if (const auto it = history.find(item.text()); it != history.end()) {
    const auto bonus = 140 * std::min<std::uint64_t>(it->second, 12);
    item.history_score = wrapping_add(item.history_score, static_cast<std::int32_t>(bonus));
  }
}

void WeightedSpanDecoder::sort_and_cut(std::vector<BeamItem>& items, std::size_t cut) const {
  // Stability matters to the callers: items that compare equal stay in the order they were
  // appended, so the source appended first wins a tie and survives the cut.
  std::stable_sort(items.begin(), items.end(), [&](const BeamItem& a, const BeamItem& b) {
    return compare_beam_items(a, b, config_) < 0;
  });
  if (items.size() > cut) items.resize(cut);
}

// ---------------------------------------------------------------------------
// Beam

std::vector<BeamItem> WeightedSpanDecoder::run_beam(std::size_t n, const HistoryMap& history,
                                                    const composer::ComposerAnalysis& analysis,
                                                    DecodeClock::time_point started,
                                                    const SpanLattice* lattice,
                                                    std::string_view input,
                                                    const std::u32string& chars) const {
  // A configured width of 0 is raised to 1, since otherwise insert would refuse everything, even
  // the readings of the first span.
  const std::size_t width = std::max<std::size_t>(config_.beam_width, 1);
  const Deadline deadline(config_, started);
  // The list at index i holds the best partial readings of the first i characters, and the one at
  // n the complete readings. The outer vector is never resized, so references to its lists stay
  // valid throughout the search.
  std::vector<std::vector<BeamItem>> at(n + 1);
  at[0].push_back(BeamItem{});

  // The item being offered; one that is cut (or the one it pushes out) is
  // kept here, so that the next extension reuses its storage.
  BeamItem next;
  auto insert = [&](std::vector<BeamItem>& list) {
    // Sorted insertion after its equals is the stable sort of the list with
    // the item appended; then the cut.
    auto pos =
        std::upper_bound(list.begin(), list.end(), next, [&](const BeamItem& a, const BeamItem& b) {
          return compare_beam_items(a, b, config_) < 0;
        });
    // A position at the width means that the list is full and the new item ranks behind all of it.
    // Returning before the move leaves the item's storage available for the next offer.
    if (static_cast<std::size_t>(pos - list.begin()) >= width) return;
    list.insert(pos, std::move(next));
    if (list.size() > width) {
      next = std::move(list.back());
      list.pop_back();
    }
  };

  // Offers `item` extended by `span` to `list`. An extension whose weighted
  // score is below that of a full list's last item would be placed after it
  // and cut, so it is not built.
  auto offer = [&](const BeamItem& item, const SpanCandidate& span, std::vector<BeamItem>& list) {
    const BeamStep step = beam_step(item, span, history, analysis);
    // Only a strictly lower score is skipped. An equal one is built and goes through the full
    // comparison, which settles its place.
    if (list.size() >= width && stepped_score(item, step) < weighted_score(list.back(), config_)) {
      return;
    }
    apply_beam_step(next, item, span, step);
    insert(list);
  };

  // Lists only grow at positions after the one being extended, so the items
  // at i are read in place.
  for (std::size_t i = 0; i < n; ++i) {
    // Running out of time ends the search but not the result: readings that had already reached
    // the end of the text are still returned, and if there are none the list is empty.
    if (deadline.over()) break;
    if (at[i].empty()) continue;
    const std::vector<BeamItem>& items = at[i];
    // No span is looked up from a separator's position. In "sok sabay" the items waiting at 3 move
    // to 4 with their scores and spans as they were.
    if (i < chars.size() && detail::is_separator(chars[i])) {
      // A separator is read as nothing: the items step over it unchanged.
      for (const BeamItem& item : items) {
        next = item;
        next.end = i + 1;
        insert(at[i + 1]);
      }
      continue;
    }
    if (lattice) {
      const std::vector<SpanCandidate>& spans = (*lattice)[i];
      if (spans.empty()) continue;
      for (const BeamItem& item : items) {
        for (const SpanCandidate& span : spans) {
          // An end at or before i would insert into the list being iterated, and one past n would
          // index outside the lists.
          if (span.end <= i || span.end > n) continue;
          offer(item, span, at[span.end]);
        }
      }
    } else {
      // Without a lattice the provider is used directly, so a caller may pass a null lattice only
      // when a provider is set. The candidates of a range are fetched once and offered to every
      // item waiting here.
      std::vector<std::size_t> ends = provider_->candidate_ends(input, i, chars);
      for (std::size_t e : ends) {
        if (e <= i || e > n) continue;
        const std::vector<SpanCandidate> spans =
            proposed_span_candidates(i, e, detail::text_of(chars, i, e), input);
        for (const BeamItem& item : items) {
          for (const SpanCandidate& span : spans) offer(item, span, at[e]);
        }
      }
    }
  }
  return std::move(at[n]);
}

bool WeightedSpanDecoder::is_exact_key(std::string_view key) const {
  if (const auto& image = data_->dictionary_image) {
    auto found = image->lookup_key(image->section(section::kExactKeys),
                                   image->section(section::kExactPostings), key);
    // Two things can be missing: the lookup may fail, or it may succeed and find no such key. Both
    // count as "not an exact key", unlike the count lookups, which throw on failure.
    return found && found->has_value();
  }
  return data_->ranked_lexicon.exact_keys.contains(key);
}

std::vector<BeamItem> WeightedSpanDecoder::exact_items(const HistoryMap& history,
                                                       const composer::ComposerAnalysis& analysis,
                                                       std::string_view input,
                                                       std::size_t n) const {
  std::vector<BeamItem> items;
  if (!is_exact_key(input)) return items;
  for (const SpanCandidate& span : rerank_span_candidates(0, n, input)) {
    BeamItem item = extend_beam(BeamItem{}, span, history, analysis);
    // The constant puts this source above the others' bases, before the weights apply: 26000 for
    // whole dictionary readings, 24000 for path anchors, 18000 for beam proposals and 12000 for
    // long chunks. Path anchors can still climb past it through word_path_bonus: two words of four
    // letters bring 24000 + 16000 = 40000.
    item.segmentation_score = wrapping_add(item.segmentation_score, 30000);
    add_whole_text_history(item, history);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<BeamItem> WeightedSpanDecoder::whole_dictionary_items(
    const HistoryMap& history, const composer::ComposerAnalysis& analysis, std::string_view input,
    std::size_t n) const {
  const std::vector<std::string> variants =
      roman_lookup::normalization::roman_search_variants(input);
  // The first variant is passed to the retrieval below, so the list must not be empty from here
  // on.
  if (variants.empty()) return {};
  const std::vector<RetrievalHit> hits = retrieve_candidates(variants, variants.front());
  // Both flags need a full pass over the hits before any filtering, because a later exact hit can
  // rule out an earlier inexact one.
  bool any_key_exact = false;
  bool any_exact = false;
  for (const RetrievalHit& hit : hits) {
    any_key_exact |= hit.signals.key_exact;
    any_exact |= hit.signals.exact;
  }

  // A whole-input reading of one known word of 5 or more chars that matches
  // well.
  auto qualifies = [&](const SpanCandidate& span, std::uint32_t frequency) {
    return span.start == 0 && span.end == n && span.width() >= 5 && span.similarity >= 0.72 &&
           is_single_word(span.text) && frequency >= 2;
  };

  std::vector<SpanCandidate> selected;
  auto select = [&](SpanCandidate span) { detail::keep_best_per_text(selected, std::move(span)); };
  for (const RetrievalHit& hit : hits) {
    if (any_key_exact && !hit.signals.key_exact) continue;
    if (any_exact && !hit.signals.exact) continue;
    std::optional<SpanCandidate> span =
        score_span_candidate(0, n, input, data_->ranked_entry(hit.entry_id), variants,
                             hit.signals.exact, hit.signals.alias);
    if (!span) continue;
    const std::uint32_t f = data_->target_frequency_for(span->text);
    if (qualifies(*span, f)) {
      // The frequency part is held at 2400, so the whole bonus never exceeds 5200. A frequency of
      // 2 adds 420 * ln 3, about 461, for about 3261 in all; a frequency of 500 would add about
      // 2611 and is cut to 2400.
      const std::int32_t bonus = wrapping_add(2800, std::min(log_term(420.0, f), 2400));
      span->score = wrapping_add(span->score, bonus);
      // The confidence is derived from the score, so it has to be computed again once the bonus is
      // in.
      span->confidence_bps = clamp_bps(span->score);
    }
    select(std::move(*span));
  }
  for (SpanCandidate& span : proposed_span_candidates(0, n, input, input)) select(std::move(span));
  std::stable_sort(selected.begin(), selected.end(), span_candidate_before);
  // The cut comes before the qualifying test below, so readings that fail that test still take up
  // places. The result can be shorter than the limit, or empty.
  if (selected.size() > config_.reranked_per_span) selected.resize(config_.reranked_per_span);

  std::vector<BeamItem> items;
  for (const SpanCandidate& span : selected) {
    if (!qualifies(span, data_->target_frequency_for(span.text))) continue;
    BeamItem item = extend_beam(BeamItem{}, span, history, analysis);
    item.segmentation_score = wrapping_add(item.segmentation_score, 26000);
    add_whole_text_history(item, history);
    items.push_back(std::move(item));
  }
  return items;
}

namespace {

using CharRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// Only separators lie between a and b.
bool separators_only(const std::u32string& chars, std::size_t a, std::size_t b) {
  // An empty stretch passes. The caller must keep b within the text, as nothing is checked here.
  for (std::size_t k = a; k < b; ++k) {
    if (!detail::is_separator(chars[k])) return false;
  }
  return true;
}

// The ranges as the runs of them between separators; a range out of bounds
// is kept as it is, for the caller to refuse.
CharRanges split_at_separators(CharRanges ranges, const std::u32string& chars,
                               const std::vector<std::size_t>& next_separator) {
  // An empty table stands for a text without separators. Leaving here is also what keeps the
  // lookup in the loop from indexing an empty vector.
  if (next_separator.empty()) return ranges;
  const std::size_t n = chars.size();
  CharRanges runs;
  for (const auto& [start, end] : ranges) {
    if (end > n || start >= end) {
      runs.emplace_back(start, end);
      continue;
    }
    // For "sok sabay" the range [0,9) becomes [0,3) and [4,9). Separators are skipped one at a
    // time, so a range of nothing but separators adds no run.
    for (std::size_t s = start; s < end;) {
      if (detail::is_separator(chars[s])) {
        ++s;
        continue;
      }
      const std::size_t e = std::min(next_separator[s], end);
      runs.emplace_back(s, e);
      s = e;
    }
  }
  return runs;
}

// The anchors of a chunk path (its long enough chunks), when they cover the
// text, meeting where nothing but separators lies between them, and the path
// is not one of short anchors with a non-word chunk and no piece.
std::optional<CharRanges> path_anchors(const std::vector<composer::ComposerChunk>& path,
                                       const std::u32string& chars) {
  using composer::ComposerChunk;
  const std::size_t n = chars.size();
  if (path.size() < 2) return std::nullopt;
  CharRanges anchors;
  for (const auto& chunk : path) {
    if (detail::long_enough(chunk)) anchors.emplace_back(chunk.start, chunk.end);
  }
  // Overlapping anchors never meet. The same test, called with 0 in front and n behind, lets
  // separators lead or trail the text while refusing any uncovered letter.
  auto meet = [&](std::size_t end, std::size_t start) {
    return end == start || (end < start && start <= n && separators_only(chars, end, start));
  };
  if (anchors.size() < 2 || !meet(0, anchors.front().first) || !meet(anchors.back().second, n)) {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < anchors.size(); ++k) {
    if (!meet(anchors[k - 1].second, anchors[k].first)) return std::nullopt;
  }
  const bool no_piece = std::none_of(path.begin(), path.end(), [](const ComposerChunk& c) {
    return c.kind == ComposerChunk::kPiece;
  });
  const bool some_short = std::any_of(anchors.begin(), anchors.end(),
                                      [](const auto& a) { return a.second - a.first <= 3; });
  const bool some_not_word = std::any_of(path.begin(), path.end(), [](const ComposerChunk& c) {
    return c.kind != ComposerChunk::kWord;
  });
  // All four conditions must hold for a refusal, so a path with just two anchors passes even when
  // they are short.
  if (no_piece && some_short && anchors.size() > 2 && some_not_word) return std::nullopt;
  return anchors;
}

// The bonus of an anchored reading when the first chunk path is all words:
// 8000 per word of four letters or more, 4000 per word of two or three.
std::int32_t word_path_bonus(const std::vector<std::vector<composer::ComposerChunk>>& paths,
                             std::int32_t score) {
  using composer::ComposerChunk;
  // The bonus looks at the first path only, even when a later one supplied the anchors. The list
  // must not be empty, which holds for a caller that is looping over it. First-path words of 3 and
  // 5 letters add 4000 + 8000 = 12000.
  const auto& first = paths.front();
  if (first.size() < 2 || !std::all_of(first.begin(), first.end(), [](const ComposerChunk& c) {
        return c.kind == ComposerChunk::kWord;
      })) {
    return score;
  }
  for (const auto& chunk : first) {
    const std::size_t len = chunk.length();
    if (len >= 4) {
      score = wrapping_add(score, 8000);
    } else if (len >= 2) {
      score = wrapping_add(score, 4000);
    }
  }
  return score;
}

// The chunks of four letters or more as anchors, stretched over gaps of
// fewer than four letters, and the gaps between them: ranges covering the
// text. Nothing without such a chunk.
CharRanges long_chunk_ranges(const std::vector<composer::ComposerChunk>& chunks, std::size_t n) {
  // With chunks [2,7) and [9,13) in a text of 14, the first is pulled back to 0, the second back
  // to 7 and its end out to 14, giving [0,7) and [7,14). With only [6,10) in a text of 12, the
  // front gap is too wide to absorb and becomes a range of its own: [0,6) and [6,12).
  CharRanges anchors;
  for (const auto& chunk : chunks) {
    if (chunk.length() >= 4) anchors.emplace_back(chunk.start, chunk.end);
  }
  if (anchors.empty()) return {};
  if (anchors.front().first < 4) anchors.front().first = 0;
  for (std::size_t k = 1; k < anchors.size(); ++k) {
    const std::size_t prev_end = anchors[k - 1].second;
    // The order test comes first because the positions are unsigned: for overlapping chunks the
    // difference would wrap around to a huge number.
    if (anchors[k].first >= prev_end && anchors[k].first - prev_end < 4)
      anchors[k].first = prev_end;
  }
  if (anchors.back().second < n && n - anchors.back().second < 4) anchors.back().second = n;
  CharRanges ranges;
  std::size_t pos = 0;
  for (const auto& anchor : anchors) {
    if (anchor.first > pos) ranges.emplace_back(pos, anchor.first);
    ranges.push_back(anchor);
    pos = anchor.second;
  }
  if (pos < n) ranges.emplace_back(pos, n);
  return ranges;
}

}  // namespace

std::vector<BeamItem> WeightedSpanDecoder::decode_with_anchors(
    const HistoryMap& history, const composer::ComposerAnalysis& analysis,
    const std::u32string& chars, DecodeClock::time_point started) const {
  const std::size_t n = chars.size();
  const Deadline deadline(config_, started);
  // A range is read as the runs of it between separators, each as its best
  // span reading.
  const std::vector<std::size_t> next_separator = detail::next_separators(chars);
  // All or nothing: the time limit, a run that is too short or out of bounds, or a run with no
  // reading makes it return false. The item may then be half extended, so callers must discard it.
  // Only the top candidate of each run is taken, with no search over alternatives.
  auto decode_ranges = [&](const CharRanges& ranges, std::size_t min_chars, BeamItem& item) {
    for (const auto& [start, end] : split_at_separators(ranges, chars, next_separator)) {
      if (deadline.over()) return false;
      if (end < start + min_chars || end > n) return false;
      const std::vector<SpanCandidate> spans =
          rerank_span_candidates(start, end, detail::text_of(chars, start, end));
      if (spans.empty()) return false;
      item = extend_beam(item, spans.front(), history, analysis);
    }
    return true;
  };

  // Anchors from the first qualifying chunk path.
  for (const auto& path : analysis.chunk_paths) {
    const std::optional<CharRanges> anchors = path_anchors(path, chars);
    if (!anchors) continue;
    BeamItem item;
    // The first path that yields anchors decides. If its ranges cannot be read, neither later
    // paths nor the long chunks are tried.
    if (!decode_ranges(*anchors, 0, item)) return {};
    item.segmentation_score = wrapping_add(item.segmentation_score, 24000);
    item.segmentation_score = word_path_bonus(analysis.chunk_paths, item.segmentation_score);
    add_whole_text_history(item, history);
    return {std::move(item)};
  }

  // Anchors from the long chunks, the gaps between them filled.
  if (!config_.enforce_time_budget || analysis.chunks.empty()) return {};
  const CharRanges ranges = long_chunk_ranges(analysis.chunks, n);
  if (ranges.empty()) return {};
  BeamItem item;
  // Every run needs at least 3 characters here. The minimum applies after the split at separators,
  // so a long range can still fail through a short piece beside a space.
  if (!decode_ranges(ranges, 3, item)) return {};
  item.segmentation_score = wrapping_add(item.segmentation_score, 12000);
  add_whole_text_history(item, history);
  return {std::move(item)};
}

std::vector<BeamItem> WeightedSpanDecoder::decode_with_beam(const DecodeRequest& request,
                                                            DecodeClock::time_point started) const {
  const composer::ComposerAnalysis& analysis = request.analysis;
  const HistoryMap& history = request.history;
  const std::u32string chars = detail::chars_of(analysis.normalized);
  const std::size_t n = chars.size();
  if (n == 0) return {};
  // The text is encoded again from its scalars, so an invalid byte is now U+FFFD here too and the
  // string agrees with the positions in chars.
  const std::string input = vanterol_support::to_utf8(chars);
  const std::size_t final_cut = std::max(config_.max_candidates, config_.beam_width);
  const Deadline deadline(config_, started);

  std::vector<BeamItem> exact;
  if (!deadline.over()) exact = exact_items(history, analysis, input, n);

  auto append = [](std::vector<BeamItem>& to, const std::vector<BeamItem>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };

  // Direct proposals come first when there are both a time budget and a provider, the latter being
  // what run_beam needs to work without a lattice. If no proposal reaches the end of the text,
  // control falls through to the lattice route.
  if (config_.enforce_time_budget && provider_) {
    std::vector<BeamItem> proposals =
        run_beam(n, history, analysis, started, nullptr, input, chars);
    for (BeamItem& item : proposals) {
      item.segmentation_score = wrapping_add(item.segmentation_score, 18000);
      add_whole_text_history(item, history);
    }
    sort_and_cut(proposals, final_cut);
    if (!proposals.empty()) {
      std::vector<BeamItem> result = std::move(proposals);
      // The dictionary pass is skipped once time is up, while the exact items are already computed
      // and cost only a copy. The order of these appends settles ties in the final sort.
      if (!deadline.over()) append(result, whole_dictionary_items(history, analysis, input, n));
      append(result, exact);
      append(result, decode_with_anchors(history, analysis, chars, started));
      sort_and_cut(result, final_cut);
      return result;
    }
  }

  // The lattice route.
  std::optional<std::vector<BeamItem>> anchored;
  auto anchors = [&]() -> const std::vector<BeamItem>& {
    // Computed on first use and then remembered, even when the result is empty, so the two places
    // that need the anchors share one run.
    if (!anchored) anchored = decode_with_anchors(history, analysis, chars, started);
    return *anchored;
  };
  if (config_.enforce_time_budget &&
      std::any_of(analysis.chunk_paths.begin(), analysis.chunk_paths.end(), [](const auto& path) {
        return std::any_of(path.begin(), path.end(), detail::long_enough);
      })) {
    // An anchored reading makes the lattice unnecessary, so under a time budget the costlier
    // search is skipped.
    if (!anchors().empty()) {
      std::vector<BeamItem> result = anchors();
      append(result, exact);
      sort_and_cut(result, final_cut);
      return result;
    }
  }
  const std::optional<SpanLattice> lattice = build_span_lattice(analysis, chars, started);
  if (!lattice) return anchors();
  std::vector<BeamItem> result = run_beam(n, history, analysis, started, &*lattice, input, chars);
  // This goes before the appends, since the exact and anchored items already carry their
  // whole-text bonus and would otherwise get it twice.
  for (BeamItem& item : result) add_whole_text_history(item, history);
  append(result, exact);
  append(result, anchors());
  sort_and_cut(result, final_cut);
  return result;
}

// ---------------------------------------------------------------------------
// Decode

namespace {

std::uint64_t elapsed_micros(DecodeClock::time_point started) {
  const auto elapsed = DecodeClock::now() - started;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  // A zero or negative difference reads as 0; cast to unsigned, a negative one would become an
  // enormous time.
  return micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
}

std::uint16_t bps_of(double value) { return clamp_bps(round_score_term(value * 10000.0)); }

}  // namespace

DecodeResult WeightedSpanDecoder::decode(const DecodeRequest& request) const {
  WEIGHTED_SPAN_DECODE_CALLS.fetch_add(1, std::memory_order_relaxed);
  const DecodeClock::time_point started = DecodeClock::now();
  DecodeResult result;
  result.decoder = "weighted_span";
  if (request.analysis.normalized.empty()) {
    result.failure = DecodeFailure::empty_result();
    result.elapsed_micros = elapsed_micros(started);
    return result;
  }

  const std::vector<BeamItem> items = decode_with_beam(request, started);
  if (items.empty()) {
    result.failure =
        over_budget(started) ? DecodeFailure::timeout() : DecodeFailure::empty_result();
    result.elapsed_micros = elapsed_micros(started);
    return result;
  }

  std::int32_t best = weighted_score(items.front(), config_);
  for (const BeamItem& item : items) best = std::max(best, weighted_score(item, config_));
  // Confidence is relative to the best item: with a best score of 20000, an item at 15000 gets
  // 7500 and the best itself 10000. The floor of 1 prevents a division by zero and keeps the signs
  // right when no score is positive.
  const double divisor = static_cast<double>(std::max(best, 1));
  for (const BeamItem& item : items) {
    DecodeCandidate candidate;
    candidate.text = item.text();
    double similarity_sum = 0.0;
    bool from_model = false;
    // The flags combine in opposite ways: a single model span marks the whole candidate as from
    // the model, and a single unverified span is enough to clear its verification.
    bool verified = true;
    for (const SpanCandidate& span : item.spans) {
      candidate.segments.push_back(DecodeSegment{span.roman, span.text, span.confidence_bps});
      similarity_sum += span.similarity;
      from_model |= span.from_model;
      verified &= span.lexicon_verified;
    }
    candidate.confidence_bps = bps_of(static_cast<double>(weighted_score(item, config_)) / divisor);
    const double spans = static_cast<double>(std::max<std::size_t>(item.spans.size(), 1));
    candidate.similarity_bps = bps_of(similarity_sum / spans);
    candidate.from_model = from_model;
    candidate.lexicon_verified = verified;
    // Several routes can arrive at the same text. The first occurrence keeps its segments,
    // confidence and similarity, and a later one contributes only its model flag, so the order of
    // the items decides which segmentation is reported.
    auto same = std::find_if(result.candidates.begin(), result.candidates.end(),
                             [&](const DecodeCandidate& c) { return c.text == candidate.text; });
    if (same != result.candidates.end()) {
      same->from_model |= candidate.from_model;
    } else {
      result.candidates.push_back(std::move(candidate));
    }
  }
  result.elapsed_micros = elapsed_micros(started);
  return result;
}

}  // namespace vanterol_core::decoder::weighted_span
