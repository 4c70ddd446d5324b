// The read operations of the engine that an input session calls. The
// Transliterator implements them; session tests script them with a fake.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/core/decoder/observer.h"

namespace vanterol_core::roman_lookup {

using decoder::HistoryMap;

// Every operation only reads the engine and may run on two threads at once.
class TransliteratorApi {
 public:
  virtual ~TransliteratorApi() = default;

  virtual std::vector<std::string> suggest(std::string_view input,
                                           const HistoryMap& history) const = 0;
  virtual std::vector<decoder::DecodeCandidate> phrase_candidates(
      std::string_view input, const HistoryMap& history) const = 0;
  virtual decoder::observer::ShadowObservation shadow_observation(
      std::string_view input, const HistoryMap& history) const = 0;
  virtual std::vector<std::string> exact_match_targets(std::string_view input) const = 0;
  // At most `most` spellings of `target`, the one equal to the input's key
  // first.
  virtual std::vector<std::string> exact_match_roman_variants(std::string_view input,
                                                              std::string_view target,
                                                              std::size_t most) const = 0;
  // The same two lists written over `out`, whose room (and that of the
  // strings in it) is reused: a session asks for them at every key.
  virtual void phrase_candidates_into(std::string_view input, const HistoryMap& history,
                                      std::vector<decoder::DecodeCandidate>& out) const {
    out = phrase_candidates(input, history);
  }
  virtual void exact_match_roman_variants_into(std::string_view input, std::string_view target,
                                               std::size_t most,
                                               std::vector<std::string>& out) const {
    out = exact_match_roman_variants(input, target, most);
  }
  virtual std::optional<std::string> best_prefix_consumption(std::string_view input,
                                                             std::string_view target) const = 0;
  // Sets up the calling thread's working memory for this engine, so that its
  // first keys neither allocate nor fault it in; changes no answer.
  virtual void prepare_thread() const {}

  // Adds 1 to the word's commit count; needs no engine.
  static void learn(HistoryMap& history, std::string_view word) { ++history[std::string(word)]; }
};

}  // namespace vanterol_core::roman_lookup
