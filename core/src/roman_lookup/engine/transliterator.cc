/*
 * Builds the engine that turns romanized input into Khmer readings, and answers queries on it. The
 * queries that decode go through run(), which asks the memo, splits input that mixes letters and
 * marks, runs the legacy decoder and, when wanted, the weighted one, and stores the outcome.
 * suggest() and phrase_candidates() then merge the two result lists in their own ways, while the
 * exact-match and prefix queries read the lookup data directly. The query methods are const, yet
 * they fill the two memos, and the hint query also keeps per-thread scratch.
 */
#include "vanterol/core/roman_lookup/engine/transliterator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "vanterol/core/roman_lookup/engine/marked_input.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"

namespace vanterol_core::roman_lookup {

using decoder::DecodeCandidate;
using decoder::DecodeFailure;
using decoder::DecoderMode;
using decoder::DecodeResult;

namespace {

// Set by the first trace line of the process; never changes afterwards.
std::chrono::steady_clock::time_point started_at() {
  // A local static is initialized once even when several threads arrive together, so all trace
  // lines count from the same moment.
  static const auto STARTED_AT = std::chrono::steady_clock::now();
  return STARTED_AT;
}

void write_stderr(const std::string& line) {
  // One write per line, so that lines of concurrent engines never interleave.
  std::size_t done = 0;
  // A write may take just part of the line; the loop goes on with the rest.
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;  // a failed diagnostic write is ignored
    done += static_cast<std::size_t>(n);
  }
}

// Takes off one space at most: "ka " becomes "ka", and "ka" followed by two spaces keeps one of
// them.
std::string_view strip_one_trailing_space(std::string_view input) {
  if (!input.empty() && input.back() == ' ') input.remove_suffix(1);
  return input;
}


bool is_plain_ascii_word(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Scores are not compared. The same text cut into other segments counts as another phrase, unlike
// in suggest(), where equal text alone makes a duplicate.
bool same_phrase(const DecodeCandidate& a, const DecodeCandidate& b) {
  if (a.text != b.text || a.segments.size() != b.segments.size()) return false;
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].input != b.segments[i].input ||
        a.segments[i].output != b.segments[i].output) {
      return false;
    }
  }
  return true;
}

// A failed result may still carry candidates, because downgrade() sets the failure and leaves the
// list alone. Both must therefore be checked.
bool usable(const std::optional<DecodeResult>& weighted) {
  return weighted && !weighted->failure && !weighted->candidates.empty();
}

// The spellings every hint list of a target is made from: no empty ones,
// in order of length and then bytes, each once.
void order_spellings(std::vector<std::string_view>& romans) {
  std::erase(romans, std::string_view{});
  // Sorting also puts equal spellings side by side, which std::unique needs: "kom", "ka", "kaa",
  // "ka" become "ka", "kaa", "kom".
  std::sort(romans.begin(), romans.end(), [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
  romans.erase(std::unique(romans.begin(), romans.end()), romans.end());
}

// The element `at` of `list`, added when the list is that short; a reused
// element keeps the room of its strings.
template <typename T>
T& slot_at(std::vector<T>& list, std::size_t at) {
  if (at == list.size()) list.emplace_back();
  return list[at];
}

// The spelling equal to the key first, then the others in their order;
// only the first `most` are written over `out`.
void pick_hints(std::span<const std::string_view> spellings, std::string_view key,
                std::size_t most, std::vector<std::string>& out) {
  // With spellings "ka", "kaa", "kom", the key "kom" and `most` 2, the result is "kom", "ka". The
  // spellings must not point into `out`, whose strings are overwritten while they are read.
  const std::size_t room = std::min(most, spellings.size());
  if (out.capacity() < room) out.reserve(room);  // once, not step by step
  std::size_t n = 0;
  const auto put = [&](std::string_view spelling) {
    std::string& hint = slot_at(out, n++);
    hint.clear();
    hint.append(spelling);  // lighter than assign, which allows for overlap
  };
  const auto same = std::find(spellings.begin(), spellings.end(), key);
  if (same != spellings.end() && n < most) put(key);
  // The key's own spelling was written first, so it is passed over here and appears once.
  for (auto it = spellings.begin(); it != spellings.end() && n < most; ++it) {
    if (it != same) put(*it);
  }
  out.resize(n);
}

}  // namespace

// --- construction

Transliterator Transliterator::from_shared_parts(SharedLegacyData data,
                                                 decoder::SharedComposerTable composer,
                                                 Config config) {
  // `data` is copied into the decoders here and moved into the engine at the end; the index call
  // below needs it before that move.
  decoder::DecoderManager manager{std::move(composer),
                                  decoder::LegacyDecoder(data, config.legacy_limit), nullptr,
                                  config};
  // In legacy mode the weighted decoder stays null. run() tests that pointer, so asking it for
  // weighted results is then harmless and gives legacy ones.
  if (config.mode != DecoderMode::Legacy) {
    manager.weighted = std::make_unique<const decoder::weighted_span::WeightedSpanDecoder>(data, config);
  }
  data->search_index.prepare_thread();
  return Transliterator(std::move(data), std::move(manager));
}

Transliterator Transliterator::from_entries_with_config_and_dictionary_image(
    std::vector<Entry> entries, CorpusStats corpus, NextWordStats next_word,
    std::optional<DictionaryImageView> image, Config config) {
  auto data = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          std::move(entries), std::move(corpus), std::move(next_word), image, discard_stage));
  // The entries were moved into `data` above, so the composer table has to be built from there and
  // after it. With an image, the table is read from the image instead.
  auto composer = std::make_shared<const composer::ComposerTable>(
      image ? composer::ComposerTable::from_image(*image)
            : composer::ComposerTable::from_entries(data->entries));
  return from_shared_parts(std::move(data), std::move(composer), config);
}

Transliterator Transliterator::from_entries_with_config(std::vector<Entry> entries,
                                                        CorpusStats corpus,
                                                        NextWordStats next_word, Config config) {
  return from_entries_with_config_and_dictionary_image(std::move(entries), std::move(corpus),
                                                       std::move(next_word), std::nullopt, config);
}

LexiconResult<Transliterator> Transliterator::from_compiled_bytes(
    vanterol_support::Bytes lexicon, vanterol_support::Bytes corpus_stats,
    vanterol_support::Bytes next_word_stats, Config config) {
  startup_trace_log("Transliterator::from_compiled_bytes.start");
  // The three inputs are parsed in turn and the first error is returned as it is, before any table
  // is built. The closing trace line is then not written.
  auto entries = parse_compiled_lexicon(lexicon);
  if (!entries) return tl::unexpected(entries.error());
  auto corpus = parse_compiled_khpos_stats(corpus_stats);
  if (!corpus) return tl::unexpected(corpus.error());
  auto next = parse_compiled_next_word_stats(next_word_stats);
  if (!next) return tl::unexpected(next.error());
  auto data = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          std::move(*entries), std::move(*corpus), std::move(*next), std::nullopt,
          discard_stage));
  auto composer =
      std::make_shared<const composer::ComposerTable>(composer::ComposerTable::from_entries(data->entries));
  Transliterator engine = from_shared_parts(std::move(data), std::move(composer), config);
  startup_trace_log("Transliterator::from_compiled_bytes.end");
  return engine;
}

// Makes an engine from the lexicon alone. The lookup maps are filled, but the corpus and next-word
// statistics keep their defaults, the search index is built over no strings, and the composer has
// a bare root.
LexiconResult<Transliterator> Transliterator::from_phase_a_bytes(vanterol_support::Bytes lexicon,
                                                                 Config config) {
  startup_trace_log("Transliterator::from_phase_a_bytes.start");
  auto entries = parse_compiled_lexicon(lexicon);
  if (!entries) return tl::unexpected(entries.error());
  // The maps are built from the entries before these are moved into the model on the next lines.
  LegacyLookupMaps maps = LegacyData::build_lookup_maps(*entries);
  LegacyData model;
  model.entries = std::move(*entries);
  model.roman_targets = std::move(maps.roman_targets);
  model.normalized_targets = std::move(maps.normalized_targets);
  model.target_romans = std::move(maps.target_romans);
  model.target_frequency = std::move(maps.target_frequency);
  model.normalized_by_roman = std::move(maps.normalized_by_roman);
  model.prefix_romans = std::move(maps.prefix_romans);
  model.search_index = search_index::SearchIndex::build(std::span<const std::string>{}, 1, 2, 3);
  // A root that is neither terminal nor has children: it segments nothing.
  auto composer = std::make_shared<composer::ComposerTable>();
  composer->nodes.emplace_back();
  Transliterator engine =
      from_shared_parts(std::make_shared<const LegacyData>(std::move(model)), std::move(composer),
                        config);
  startup_trace_log("Transliterator::from_phase_a_bytes.end");
  return engine;
}

// The new engine shares the data and composer table with other holders of `shared`; its decoders
// are set up anew from `config`.
Transliterator Transliterator::from_shared_data_with_config(const SharedTransliteratorData& shared,
                                                            Config config) {
  return from_shared_parts(shared.data, shared.composer, config);
}

// --- running the decoders

void Transliterator::downgrade(DecodeResult& weighted) const {
  if (weighted.failure) return;
  // The budget is in milliseconds and the elapsed time in microseconds: with a budget of 50, 50000
  // passes and 50001 is a timeout. A budget too large to multiply by 1000 in 64 bits counts as no
  // limit.
  const std::size_t budget = manager_.config.time_budget_ms;
  if (budget <= std::numeric_limits<std::uint64_t>::max() / 1000 &&
      weighted.elapsed_micros > static_cast<std::uint64_t>(budget) * 1000) {
    weighted.failure = DecodeFailure::timeout();
    return;
  }
  // Just the first candidate is judged, and one without a similarity counts as too weak. This
  // comes after the timeout check, so a result that is both late and weak is a timeout, which
  // remember() does not store.
  if (weighted.candidates.empty() || !weighted.candidates.front().similarity_bps ||
      *weighted.candidates.front().similarity_bps < manager_.config.min_confidence_bps) {
    weighted.failure = DecodeFailure::low_confidence();
  }
}

// Gives the decoded input, from the memo when it holds enough. The result may contain a weighted
// part that was not asked for, so callers decide by their mode whether to use it.
SharedDecodedText Transliterator::run(std::string_view input, const HistoryMap& history,
                                     bool with_weighted) const {
  const bool needs_weighted = with_weighted && manager_.weighted;
  SharedDecodedText known = memo_.find(input, history);
  // A remembered result without the weighted part is enough for a caller that does not need that
  // part. Otherwise it is not returned, but its legacy half is reused below.
  if (known && (known->weighted_ran || !needs_weighted)) return known;

  if (auto pieces = split_marked_input(input)) {
    // Each letter run comes back through run() and is remembered by itself. Such a run has no
    // marks, so it is not split again and the recursion ends there.
    return run_in_pieces(input, *pieces, history, needs_weighted);
  }
  auto d = std::make_shared<DecodedText>();
  if (known) {
    // The legacy half is shared, not decoded again; just the weighted decoder has to run for this
    // input.
    d->first = known->first;
  } else {
    auto first = std::make_shared<LegacyDecode>();
    first->analysis = manager_.composer->analyze(input);
    first->legacy = manager_.legacy.decode({input, history, first->analysis});
    d->first = std::move(first);
  }
  const decoder::DecodeRequest request{input, history, d->analysis()};
  if (needs_weighted) {
    d->weighted = manager_.weighted->decode(request);
    downgrade(*d->weighted);
    d->weighted_ran = true;
  }
  remember(input, history, d);
  return d;
}

// Stores the result under both the input and the history, as run() looks it up. A new result with
// the weighted part is offered under the same key as an earlier one without it.
void Transliterator::remember(std::string_view input, const HistoryMap& history,
                              const SharedDecodedText& d) const {
  // A later call may have the time that this one ran out of.
  const bool timed_out =
      d->weighted && d->weighted->failure && d->weighted->failure->kind == DecodeFailure::Kind::Timeout;
  if (!timed_out) memo_.remember(input, history, d);
}

// Decodes input that mixes letters and marks by joining the results of its letter runs. The
// analysis is still made of the whole input, since it describes what was typed.
SharedDecodedText Transliterator::run_in_pieces(std::string_view input,
                                               std::span<const InputPiece> pieces,
                                               const HistoryMap& history,
                                               bool needs_weighted) const {
  std::vector<SharedDecodedText> runs;
  for (const InputPiece& piece : pieces) {
    if (piece.letters) runs.push_back(run(piece.text, history, needs_weighted));
  }
  auto first = std::make_shared<LegacyDecode>();
  first->analysis = manager_.composer->analyze(input);
  std::vector<const DecodeResult*> legacy;
  for (const auto& r : runs) legacy.push_back(&r->legacy());
  // The legacy join tolerates a run without candidates and writes it as typed. The weighted join
  // below does not: one failed run fails it, and callers fall back to the legacy result.
  first->legacy = join_piece_results(pieces, legacy, false);
  auto d = std::make_shared<DecodedText>();
  d->first = std::move(first);
  if (needs_weighted) {
    std::vector<const DecodeResult*> weighted;
    for (const auto& r : runs) {
      if (r->weighted) weighted.push_back(&*r->weighted);
    }
    // The join needs one result per letter piece, so it is skipped when a run has no weighted
    // part. `weighted_ran` is set all the same, so that a remembered result is not decoded again
    // in search of it.
    if (weighted.size() == runs.size()) d->weighted = join_piece_results(pieces, weighted, true);
    d->weighted_ran = true;
  }
  remember(input, history, d);
  return d;
}

bool Transliterator::sampled(std::string_view input) const {
  const Config& c = manager_.config;
  if (c.mode == DecoderMode::Legacy || !c.shadow_logging) return false;
  if (c.shadow_sample_bps >= 10000) return true;
  if (c.shadow_sample_bps == 0) return false;
  // The choice depends on the input alone, so a given input is either sampled each time or not at
  // all. With 250 basis points, inputs whose hash leaves a remainder of 0 to 249 are taken, about
  // 2.5 percent.
  return fnv1a_64(input) % 10000 < c.shadow_sample_bps;
}

// Returns at most max_candidates texts. The weighted decoder runs when the mode uses its results
// or the input is sampled; a sampled run in another mode is logged and leaves the legacy list as
// the answer.
std::vector<std::string> Transliterator::suggest(std::string_view input,
                                                 const HistoryMap& history) const {
  const Config& c = manager_.config;
  const bool sample = sampled(input);
  const bool wants_weighted = c.mode == DecoderMode::Wfst || c.mode == DecoderMode::Hybrid || sample;
  const SharedDecodedText decoded = run(input, history, wants_weighted);
  const DecodedText& d = *decoded;
  if (sample) {
    const auto observation = decoder::observer::build_shadow_observation(
        c.mode, input, d.analysis(), d.legacy(), d.weighted ? &*d.weighted : nullptr);
    write_stderr(observation.to_tsv_row() + "\n");
  }

  // The legacy list is the default, and it remains the answer in Wfst mode when the weighted
  // result failed or is empty.
  const DecodeResult* chosen = &d.legacy();
  DecodeResult hybrid;
  if (c.mode == DecoderMode::Wfst && usable(d.weighted)) {
    chosen = &*d.weighted;
  } else if (c.mode == DecoderMode::Hybrid) {
    hybrid.decoder = "hybrid";
    hybrid.elapsed_micros = d.legacy().elapsed_micros + (d.weighted ? d.weighted->elapsed_micros : 0);
    // Weighted readings are taken before legacy ones, and a text already listed is skipped, so it
    // keeps its weighted place. The `return` leaves this lambda, not suggest().
    const auto take = [&](const DecodeResult& from) {
      for (const auto& candidate : from.candidates) {
        if (hybrid.candidates.size() >= c.max_candidates) return;
        const bool seen = std::any_of(hybrid.candidates.begin(), hybrid.candidates.end(),
                                      [&](const DecodeCandidate& x) { return x.text == candidate.text; });
        if (!seen) hybrid.candidates.push_back(candidate);
      }
    };
    if (d.weighted && !d.weighted->failure) take(*d.weighted);
    take(d.legacy());
    if (hybrid.candidates.empty()) {
      hybrid.failure = d.weighted && d.weighted->failure ? *d.weighted->failure
                                                         : DecodeFailure::empty_result();
    }
    chosen = &hybrid;
  }

  std::vector<std::string> texts;
  const std::size_t n = std::min(chosen->candidates.size(), c.max_candidates);
  // One place more than needed for the list, for the typed word that may be added at the end.
  texts.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) texts.push_back(chosen->candidates[i].text);

  // A roman word that the legacy lookup offers as its own last reading stays
  // the list's last entry, once.
  if (!input.empty() && c.max_candidates != 0) {
    const std::string_view t = strip_one_trailing_space(input);
    if (is_plain_ascii_word(t) && !d.legacy().candidates.empty() &&
        d.legacy().candidates.back().text == t) {
      // The word is first removed wherever it stands, then room is made for it. With
      // max_candidates 5 and five other texts, the fifth is dropped and the word takes its place.
      // The zero check above keeps the subtraction from wrapping around.
      std::erase(texts, t);
      if (texts.size() >= c.max_candidates) texts.resize(c.max_candidates - 1);
      texts.emplace_back(t);
    }
  }
  return texts;
}

std::vector<DecodeCandidate> Transliterator::phrase_candidates(std::string_view input,
                                                               const HistoryMap& history) const {
  std::vector<DecodeCandidate> list;
  phrase_candidates_into(input, history, list);
  return list;
}

// Fills `out` in place, so a caller can pass the same vector again and save allocations. Old
// elements are overwritten from the front, and the final resize drops what is left of them.
void Transliterator::phrase_candidates_into(std::string_view input, const HistoryMap& history,
                                            std::vector<DecodeCandidate>& out) const {
  const std::size_t max = manager_.config.max_candidates;
  const SharedDecodedText decoded = run(input, history, true);
  const DecodedText& d = *decoded;
  // The weighted readings, then the legacy phrases not listed yet. Each is
  // written over the element it lands on, so its strings keep their room.
  std::size_t n = 0;
  if (usable(d.weighted)) {
    for (const auto& candidate : d.weighted->candidates) {
      if (n >= max) break;
      slot_at(out, n++) = candidate;
    }
  }
  for (const auto& candidate : d.legacy().candidates) {
    if (n >= max) break;
    // The phrase is built in the element after the last listed one. When it is refused or already
    // listed, `n` stays and the next candidate overwrites it.
    DecodeCandidate& phrase = slot_at(out, n);
    if (!decoder::phrase_candidate_from_legacy(candidate, input, phrase)) continue;
    // Taken after slot_at, which may grow the vector and so invalidate older iterators. The range
    // stops before the new phrase, or the phrase would find itself.
    const auto listed = out.begin() + static_cast<std::ptrdiff_t>(n);
    const bool seen = std::any_of(out.begin(), listed,
                                  [&](const DecodeCandidate& x) { return same_phrase(x, phrase); });
    if (!seen) ++n;
  }
  out.resize(n);
}

decoder::observer::ShadowObservation Transliterator::shadow_observation(
    std::string_view input, const HistoryMap& history) const {
  // The weighted decoder is asked for whatever the sampling says. Where the engine has none, the
  // observation gets a null weighted result.
  const SharedDecodedText d = run(input, history, true);
  return decoder::observer::build_shadow_observation(manager_.config.mode, input, d->analysis(),
                                                     d->legacy(),
                                                     d->weighted ? &*d->weighted : nullptr);
}

std::vector<std::string> Transliterator::exact_match_targets(std::string_view input) const {
  // Mixed input is matched run by run, and one run without a target makes the whole answer empty.
  if (auto pieces = split_marked_input(input)) {
    std::vector<std::vector<std::string>> runs;
    for (const InputPiece& piece : *pieces) {
      if (piece.letters) runs.push_back(exact_match_targets(piece.text));
    }
    return join_piece_texts(*pieces, runs);
  }
  const std::string key = normalization::normalize(strip_one_trailing_space(input));
  if (key.empty()) return {};
  std::vector<std::string> out;
  for (auto target : data_->exact_targets(key)) out.emplace_back(target);
  return out;
}

std::vector<std::string> Transliterator::exact_match_roman_variants(std::string_view input,
                                                                    std::string_view target,
                                                                    std::size_t most) const {
  std::vector<std::string> out;
  exact_match_roman_variants_into(input, target, most, out);
  return out;
}

// Writes up to `most` spellings of `target` into `out`, the one equal to the normalized input
// first. An input with an empty key clears `out`.
void Transliterator::exact_match_roman_variants_into(std::string_view input,
                                                     std::string_view target, std::size_t most,
                                                     std::vector<std::string>& out) const {
  // A phrase list asks about one input for nearly all of its segments, so the
  // key of the last input asked about on this thread is kept.
  thread_local std::string last_input;
  thread_local std::string last_key;
  // Both strings start out empty, so an empty first input skips this and is handled by the
  // empty-key test below.
  if (input != last_input) {
    last_key = normalization::normalize(strip_one_trailing_space(input));
    last_input.assign(input);
  }
  const std::string& key = last_key;
  if (key.empty()) {
    out.clear();
    return;
  }
  const auto pick = [&](std::span<const std::string_view> spellings) {
    pick_hints(spellings, key, most, out);
  };
  // When the memo knows the target, `pick` has already filled `out` and no lookup is needed.
  if (hints_.read(target, pick)) return;
  // Refilled before every use, so views left from another engine are never read.
  thread_local std::vector<std::string_view> romans;
  data_->romans_for_target(target, romans);
  order_spellings(romans);
  // The whole ordered list is stored, neither cut to `most` nor arranged for this key, so that one
  // entry serves later inputs with other keys and limits.
  hints_.remember(target, romans);
  pick_hints(romans, key, most, out);
}

// Prepares the calling thread in the same way for both users of per-thread state; the weighted
// part is skipped where there is no such decoder.
void Transliterator::prepare_thread() const {
  if (manager_.weighted) manager_.weighted->prepare_thread();
  data_->search_index.prepare_thread();
}

// Finds the longest spelling of `target` that the normalized input begins with. For the key
// "khnhom" and the spellings "kh", "khnh" and "khom" it is "khnh"; "khom" is no prefix of the key.
std::optional<std::string> Transliterator::best_prefix_consumption(std::string_view input,
                                                                   std::string_view target) const {
  const std::string key = normalization::normalize(input);
  if (key.empty()) return std::nullopt;
  std::optional<std::string_view> best;
  for (auto roman : data_->romans_for_target(target)) {
    if (roman.empty() || roman.size() > key.size() || !key.starts_with(roman)) continue;
    if (!best || roman.size() > best->size() || (roman.size() == best->size() && roman < *best)) {
      best = roman;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

// --- start-up trace

void startup_trace_log(std::string_view label) {
  // started_at() is evaluated before the clock is read again inside the call, so the first line of
  // a process shows a time close to zero and not below it.
  const double ms = elapsed_stage_ms(started_at());
  char number[64];
  std::snprintf(number, sizeof number, "%.2f", ms);
  std::string line = "[startup] ";
  line += label;
  line += " t_ms=";
  line += number;
  line += '\n';
  write_stderr(line);
}

std::chrono::steady_clock::time_point start_stage_timer() { return std::chrono::steady_clock::now(); }

// Whole seconds and the remaining nanoseconds are converted apart and then added: 1.5 s is (1 +
// 0.5) * 1000 = 1500 ms.
double elapsed_stage_ms(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// The 64-bit FNV-1a hash: xor first, then multiply, with the product wrapping modulo 2^64. Reading
// the bytes as unsigned keeps those from 0x80 up from being sign-extended, so the value is the
// same on all platforms. sampled() depends on these values.
std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace vanterol_core::roman_lookup
