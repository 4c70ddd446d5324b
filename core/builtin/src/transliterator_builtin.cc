// The Transliterator constructors that read the embedded blobs.
#include "vanterol/core/builtin_data.h"
#include "vanterol/core/roman_lookup/dict/text_lexicon.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace vanterol_core::roman_lookup {

namespace {

LexiconResult<Transliterator> from_text_rows(LexiconResult<std::vector<Entry>> rows,
                                             Transliterator::Config config) {
  if (!rows) return tl::unexpected(rows.error());
  auto corpus = parse_compiled_khpos_stats(builtin::corpus_stats());
  if (!corpus) return tl::unexpected(corpus.error());
  auto next = parse_compiled_next_word_stats(builtin::next_word_stats());
  if (!next) return tl::unexpected(next.error());
  return Transliterator::from_entries_with_config_and_dictionary_image(
      std::move(*rows), std::move(*corpus), std::move(*next), std::nullopt, config);
}

std::shared_ptr<const composer::ComposerTable> image_composer(const DictionaryImageView& image) {
  return std::make_shared<const composer::ComposerTable>(composer::ComposerTable::from_image(image));
}

}  // namespace

LexiconResult<Transliterator> Transliterator::from_default_data_with_config(Config config) {
  auto entries = parse_compiled_lexicon(builtin::compiled_lexicon());
  if (!entries) return tl::unexpected(entries.error());
  auto corpus = parse_compiled_khpos_stats(builtin::corpus_stats());
  if (!corpus) return tl::unexpected(corpus.error());
  auto next = parse_compiled_next_word_stats(builtin::next_word_stats());
  if (!next) return tl::unexpected(next.error());
  auto image = default_dictionary_image();
  if (!image) return tl::unexpected(image.error());
  return from_entries_with_config_and_dictionary_image(std::move(*entries), std::move(*corpus),
                                                       std::move(*next), *image, config);
}

LexiconResult<Transliterator> Transliterator::from_default_data() {
  return from_default_data_with_config(Config{});
}

LexiconResult<Transliterator> Transliterator::from_csv_str(std::string_view text) {
  return from_csv_str_with_config(text, Config{});
}

LexiconResult<Transliterator> Transliterator::from_tsv_str(std::string_view text) {
  return from_tsv_str_with_config(text, Config{});
}

LexiconResult<Transliterator> Transliterator::from_csv_str_with_config(std::string_view text,
                                                                       Config config) {
  return from_text_rows(parse_csv(text), config);
}

LexiconResult<Transliterator> Transliterator::from_tsv_str_with_config(std::string_view text,
                                                                       Config config) {
  return from_text_rows(parse_tsv(text), config);
}

LexiconResult<Transliterator> Transliterator::from_default_phase_a_data(Config config) {
  startup_trace_log("Transliterator::from_default_phase_a_data.start");
  auto entries = parse_compiled_lexicon(builtin::compiled_lexicon());
  if (!entries) return tl::unexpected(entries.error());
  auto image = default_dictionary_image();
  if (!image) return tl::unexpected(image.error());
  LegacyData model;
  model.entries = std::move(*entries);
  model.search_index = search_index::SearchIndex::build(std::span<const std::string>{}, 1, 2, 3);
  model.dictionary_image = *image;
  Transliterator engine = from_shared_parts(std::make_shared<const LegacyData>(std::move(model)),
                                            image_composer(*image), config);
  startup_trace_log("Transliterator::from_default_phase_a_data.end");
  return engine;
}

LexiconResult<SharedTransliteratorData> Transliterator::from_default_shared_data() {
  auto entries = parse_compiled_lexicon(builtin::compiled_lexicon());
  if (!entries) return tl::unexpected(entries.error());
  auto next = parse_compiled_next_word_stats(builtin::next_word_stats());
  if (!next) return tl::unexpected(next.error());
  auto image = default_dictionary_image();
  if (!image) return tl::unexpected(image.error());
  auto data = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          std::move(*entries), CorpusStats{}, std::move(*next), *image, discard_stage));
  return SharedTransliteratorData{std::move(data), image_composer(*image)};
}

}  // namespace vanterol_core::roman_lookup
