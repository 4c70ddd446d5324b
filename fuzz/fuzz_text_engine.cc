// A whole engine built from any CSV or TSV lexicon text, then asked what a
// session asks: an error or answers, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vanterol/core/roman_lookup/engine/transliterator.h"

using vanterol_core::roman_lookup::HistoryMap;
using vanterol_core::roman_lookup::Transliterator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  vanterol_core::decoder::DecoderConfig config;  // no budget: the same answer every run
  config.mode = static_cast<vanterol_core::decoder::DecoderMode>(data[0] % 4);
  auto engine = (data[0] & 0x80) ? Transliterator::from_tsv_str_with_config(text, config)
                                 : Transliterator::from_csv_str_with_config(text, config);
  if (!engine) return 0;
  // Inputs taken from the lexicon text itself, so that some of them match.
  HistoryMap history;
  for (std::string_view input : {text.substr(0, 12), text.substr(text.size() / 2, 9),
                                 std::string_view("sok sabay"), std::string_view("k")}) {
    for (const std::string& c : engine->suggest(input, history)) {
      Transliterator::learn(history, c);
      (void)engine->exact_match_roman_variants(input, c, 3);
      (void)engine->best_prefix_consumption(input, c);
    }
    (void)engine->phrase_candidates(input, history);
    (void)engine->exact_match_targets(input);
    (void)engine->shadow_observation(input, history);
  }
  return 0;
}
