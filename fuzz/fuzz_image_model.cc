// The composer trie and the lexicon model over any dictionary image that
// passes the verifier: answers, or the invariant violation that reports
// broken built-in data, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vanterol/core/composer/composer_table.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/support/invariant.h"

using namespace vanterol_core;
using roman_lookup::DictionaryImageView;
using roman_lookup::ImageBytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ImageBytes image(data, size);
  if (!roman_lookup::verify_dictionary_image(image)) return 0;
  auto view = DictionaryImageView::from_image(image);
  if (!view) __builtin_trap();  // what verifies must open
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto composer = composer::ComposerTable::from_image(*view);
    decoder::DecoderConfig config;  // no budget: the same answer every run
    config.mode = decoder::DecoderMode::Hybrid;
    const auto engine = roman_lookup::Transliterator::from_entries_with_config_and_dictionary_image(
        {}, {}, {}, *view, config);
    const roman_lookup::HistoryMap history;
    for (std::string_view input : {text.substr(size > 12 ? size - 12 : 0), std::string_view("sok"),
                                   std::string_view("a")}) {
      (void)composer.analyze(input);
      (void)engine.suggest(input, history);
      (void)engine.phrase_candidates(input, history);
      (void)engine.exact_match_targets(input);
    }
  } catch (const vanterol_support::InvariantViolation&) {
    // Broken data that passed validation is reported this way, by design.
  }
  return 0;
}
