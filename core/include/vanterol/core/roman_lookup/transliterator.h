// The engine facade: every call from outside the engine enters here.
//
// A Transliterator is built once and then only read, so one engine may serve
// several threads at once. Its lexicon model and composer trie are shared
// with its decoders (and, through SharedTransliteratorData, with other
// engines); nothing is copied.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/decoder/manager.h"
#include "vanterol/core/roman_lookup/legacy_data.h"
#include "vanterol/core/roman_lookup/transliterator_api.h"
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
                                                      std::string_view target) const override;
  std::optional<std::string> best_prefix_consumption(std::string_view input,
                                                     std::string_view target) const override;

  const SharedLegacyData& data() const { return data_; }
  const decoder::DecoderManager& manager() const { return manager_; }
  const Config& config() const { return manager_.config; }

 private:
  Transliterator(SharedLegacyData data, decoder::DecoderManager manager)
      : data_(std::move(data)), manager_(std::move(manager)) {}

  // The legacy result and, when asked for and built, the downgraded weighted one.
  struct Decoded {
    composer::ComposerAnalysis analysis;
    decoder::DecodeResult legacy;
    std::optional<decoder::DecodeResult> weighted;
  };
  Decoded run(std::string_view input, const HistoryMap& history, bool with_weighted) const;
  void downgrade(decoder::DecodeResult& weighted) const;
  bool sampled(std::string_view input) const;

  SharedLegacyData data_;
  decoder::DecoderManager manager_;
};

// "[startup] <label> t_ms=<ms since the first line>" to standard error, one write.
void startup_trace_log(std::string_view label);
std::chrono::steady_clock::time_point start_stage_timer();
double elapsed_stage_ms(std::chrono::steady_clock::time_point since);

// 64-bit FNV-1a over the bytes, the sampling hash of the shadow observer.
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace vanterol_core::roman_lookup
