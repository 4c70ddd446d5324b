// The engine facade: every call from outside the engine enters here.
//
// A Transliterator is built once and then only read, so one engine may serve
// several threads at once. Its lexicon model and composer trie are shared
// with its decoders (and, through SharedTransliteratorData, with other
// engines); nothing is copied.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/decoder/manager.h"
#include "vanterol/core/roman_lookup/engine/decode_memo.h"
#include "vanterol/core/roman_lookup/engine/hint_memo.h"
#include "vanterol/core/roman_lookup/engine/marked_input.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/core/roman_lookup/engine/transliterator_api.h"
#include "vanterol/config/pack.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup {

struct SharedTransliteratorData {
  SharedLegacyData data;
  decoder::SharedComposerTable composer;
};

class Transliterator final : public TransliteratorApi {
 public:
  using Config = decoder::DecoderConfig;

  // --- construction; the built-in ones are defined with the embedded data.
  static Transliterator from_shared_parts(SharedLegacyData data,
                                          decoder::SharedComposerTable composer, Config config);
  static Transliterator from_entries_with_config_and_dictionary_image(
      std::vector<Entry> entries, CorpusStats corpus, NextWordStats next_word,
      std::optional<DictionaryImageView> image, Config config);
  static Transliterator from_entries_with_config(std::vector<Entry> entries, CorpusStats corpus,
                                                 NextWordStats next_word, Config config);
  // Every engine over the embedded data shares the process's one lexicon
  // model and trie, checked and built by the first call.
  static LexiconResult<Transliterator> from_default_data_with_config(Config config);
  static LexiconResult<Transliterator> from_default_data();
  static LexiconResult<Transliterator> from_csv_str_with_config(std::string_view text,
                                                                Config config);
  static LexiconResult<Transliterator> from_csv_str(std::string_view text);
  static LexiconResult<Transliterator> from_tsv_str_with_config(std::string_view text,
                                                                Config config);
  static LexiconResult<Transliterator> from_tsv_str(std::string_view text);
  static LexiconResult<Transliterator> from_compiled_bytes(vanterol_support::Bytes lexicon,
                                                           vanterol_support::Bytes corpus_stats,
                                                           vanterol_support::Bytes next_word_stats,
                                                           Config config);
  static LexiconResult<Transliterator> from_phase_a_bytes(vanterol_support::Bytes lexicon,
                                                          Config config);
  static LexiconResult<Transliterator> from_compiled_lexicon_bytes(vanterol_support::Bytes lexicon,
                                                                   Config config) {
    return from_phase_a_bytes(lexicon, config);
  }
  static LexiconResult<Transliterator> from_default_phase_a_data(Config config);
  static LexiconResult<SharedTransliteratorData> from_default_shared_data();
  static Transliterator from_shared_data_with_config(const SharedTransliteratorData& shared,
                                                     Config config);

  Transliterator(Transliterator&&) = default;
  Transliterator& operator=(Transliterator&&) = default;

  // --- the session's operations
  std::vector<std::string> suggest(std::string_view input,
                                   const HistoryMap& history) const override;
  std::vector<decoder::DecodeCandidate> phrase_candidates(
      std::string_view input, const HistoryMap& history) const override;
  decoder::observer::ShadowObservation shadow_observation(
      std::string_view input, const HistoryMap& history) const override;
  std::vector<std::string> exact_match_targets(std::string_view input) const override;
  std::vector<std::string> exact_match_roman_variants(std::string_view input,
                                                      std::string_view target,
                                                      std::size_t most) const override;
  void phrase_candidates_into(std::string_view input, const HistoryMap& history,
                              std::vector<decoder::DecodeCandidate>& out) const override;
  void exact_match_roman_variants_into(std::string_view input, std::string_view target,
                                       std::size_t most,
                                       std::vector<std::string>& out) const override;
  std::optional<std::string> best_prefix_consumption(std::string_view input,
                                                     std::string_view target) const override;
  void prepare_thread() const override;

  // --- suggestions around a cursor, for front ends that edit text in place.
  // Positions count characters, not bytes. Every list holds at most 15 texts.
  struct TokenBounds {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const TokenBounds&, const TokenBounds&) = default;
  };
  struct AppliedSuggestion {
    std::string text;
    std::size_t cursor = 0;
    friend bool operator==(const AppliedSuggestion&, const AppliedSuggestion&) = default;
  };

  // Khmer words likely to follow `context`; none when `suppress`.
  std::vector<std::string> next_word_suggestions(std::string_view context, bool suppress,
                                                 const HistoryMap& history) const;
  // The longest Khmer suffix of `text` that is a known next-word context.
  std::optional<std::string> infer_next_word_context_suffix(std::string_view text) const;
  // Letters to start a word with, the user's most used first.
  std::vector<std::string> starter_suggestions(const HistoryMap& history) const;
  // The roman or keycap token before `cursor`; with `skip_one`, before the
  // character just typed in front of the cursor (that character included).
  static TokenBounds token_bounds(std::string_view text, std::size_t cursor, bool skip_one);
  // `text` with that token replaced by `suggestion`, the cursor after it.
  static AppliedSuggestion apply_suggestion(std::string_view text, std::size_t cursor,
                                            std::string_view suggestion, bool skip_one);
  static bool is_roman_letter(char32_t c);
  static bool is_keycap_token_char(char32_t c);
  // Pack values filed under the input's pack key, in pack order, each once.
  static std::vector<std::string> lexicon_pack_exact_matches(
      std::string_view input, std::span<const vanterol_config::LexiconPack> packs);
  // Pack matches (earliest pack, most used, bytewise) ahead of `base`.
  static std::vector<std::string> merge_lexicon_packs(
      std::string_view input, const HistoryMap& history,
      std::span<const vanterol_config::LexiconPack> packs, std::span<const std::string> base);
  std::vector<std::string> suggest_with_lexicon_packs(
      std::string_view input, const HistoryMap& history,
      std::span<const vanterol_config::LexiconPack> packs) const;

  const SharedLegacyData& data() const { return data_; }
  const decoder::DecoderManager& manager() const { return manager_; }
  const Config& config() const { return manager_.config; }
  // Recent decodes and roman hints; emptying them makes every answer fresh.
  const DecodeMemo& decode_memo() const { return memo_; }
  const HintMemo& hint_memo() const { return hints_; }

 private:
  Transliterator(SharedLegacyData data, decoder::DecoderManager manager)
      : data_(std::move(data)), manager_(std::move(manager)) {}

  // The legacy result and, when asked for and built, the downgraded weighted
  // one; remembered, so that repeated questions about a text decode it once.
  SharedDecodedText run(std::string_view input, const HistoryMap& history,
                        bool with_weighted) const;
  // An input with marks among its letters: each letter run decoded as an
  // input of its own, the results joined (see marked_input.h).
  SharedDecodedText run_in_pieces(std::string_view input, std::span<const InputPiece> pieces,
                                  const HistoryMap& history, bool needs_weighted) const;
  void remember(std::string_view input, const HistoryMap& history,
                const SharedDecodedText& decoded) const;
  void downgrade(decoder::DecodeResult& weighted) const;
  bool sampled(std::string_view input) const;

  SharedLegacyData data_;
  decoder::DecoderManager manager_;
  DecodeMemo memo_;
  HintMemo hints_;
};

// "[startup] <label> t_ms=<ms since the first line>" to standard error, one write.
void startup_trace_log(std::string_view label);
std::chrono::steady_clock::time_point start_stage_timer();
double elapsed_stage_ms(std::chrono::steady_clock::time_point since);

// 64-bit FNV-1a over the bytes, the sampling hash of the shadow observer.
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace vanterol_core::roman_lookup
