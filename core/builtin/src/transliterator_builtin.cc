// The Transliterator constructors that read the embedded blobs.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "vanterol/core/builtin_data.h"
#include "vanterol/core/builtin_shared_data.h"
#include "vanterol/core/roman_lookup/dict/compiled_io_check.h"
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

// The live engine's parts over the embedded blobs. The lexicon model is in
// image mode, whose queries read the image and never the rows or the corpus
// statistics, so those two blobs are only checked: their first error still
// ends the build, in the same place, but no rows or tables are copied out of
// them (the rows' roman keys are read in place for the fuzzy search index).
LexiconResult<SharedTransliteratorData> default_live_parts() {
  // Each statistics blob's pages go back once it is checked, since nothing
  // reads it again; the compiled lexicon's once the search index has read
  // the roman keys in it a second time.
  auto romans = compiled_lexicon_roman_keys(builtin::compiled_lexicon());
  if (!romans) return tl::unexpected(romans.error());
  auto corpus = check_compiled_khpos_stats(builtin::corpus_stats());
  builtin::release_pages(builtin::corpus_stats());
  if (!corpus) return tl::unexpected(corpus.error());
  auto next = parse_compiled_next_word_stats(builtin::next_word_stats());
  builtin::release_pages(builtin::next_word_stats());
  if (!next) return tl::unexpected(next.error());
  auto image = default_dictionary_image();
  if (!image) return tl::unexpected(image.error());
  auto data = std::make_shared<const LegacyData>(
      LegacyData::from_roman_keys_and_dictionary_image(*romans, std::move(*next), *image));
  builtin::release_pages(builtin::compiled_lexicon());
  return SharedTransliteratorData{std::move(data), image_composer(*image)};
}

// The embedded blobs cannot change while the process runs, so their checks
// and the model built from them are done once: every later engine gets
// further handles to the same read-only parts (or the same first error),
// exactly what building them again would give.
const LexiconResult<SharedTransliteratorData>& builtin_live_parts() {
  static const auto PARTS = default_live_parts();
  return PARTS;
}

}  // namespace

LexiconResult<Transliterator> Transliterator::from_default_data_with_config(Config config) {
  const auto& parts = builtin_live_parts();
  if (!parts) return tl::unexpected(parts.error());
  return from_shared_parts(parts->data, parts->composer, config);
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

namespace vanterol_core::builtin {

namespace {

// Asks the kernel to read the bytes' pages ahead, so that no key waits on
// the disk for them, and, when `fault_in`, faults them in now. A page read
// ahead but not faulted in is mapped by the first key that reads it: a minor
// fault, which maps a whole folio of the file, cheap on a quiet machine but
// several times dearer on a busy one.
void read_ahead(vanterol_support::Bytes bytes, bool fault_in) {
  if (bytes.empty()) return;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const std::size_t page = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t aligned = start - start % page;
  // Only a hint: a refusal leaves the reads to fault the pages in.
  ::posix_madvise(reinterpret_cast<void*>(aligned), bytes.size() + (start - aligned),
                  POSIX_MADV_WILLNEED);
  if (!fault_in) return;
  unsigned char seen = 0;
  for (std::size_t at = 0; at < bytes.size(); at += page) {
    seen ^= *static_cast<const volatile unsigned char*>(bytes.data() + at);
  }
  seen ^= *static_cast<const volatile unsigned char*>(bytes.data() + bytes.size() - 1);
  static_cast<void>(seen);
}

// Reads ahead what the queries read (the side index and every section of the
// image but the gram postings, which span retrieval reads only when no side
// index was attached) and faults in the sections the first word reads whole
// and the side index's parts that every query reads here and there (about
// 11 MB), so that the first keys do not wait on the disk nor, mostly, on
// faults; most of those parts are first moved onto huge pages, which faults
// them in, so that the keys' reads there cost few page walks.
void read_data_ahead() {
  namespace rl = roman_lookup;
  const auto image = rl::default_dictionary_image();
  if (!image) return;
  place_hot_data();
  for (std::uint32_t n = 1; n <= rl::kDictionarySectionCount; ++n) {
    if (n == rl::image_section::kGramPostings && image->side_index()) continue;
    read_ahead(image->section(n), read_whole_by_the_first_word(n));
  }
  if (!image->side_index()) return;
  const rl::SideIndexView& side = *image->side_index();
  read_ahead(side_index(), false);
  // What the first keys read at places no one can foresee, a few bytes a
  // page: each fuzzy match's record and texts, each retrieval hit's rank,
  // each lookup's key slots.
  if (const auto& fuzzy = side.fuzzy()) {
    read_ahead(fuzzy->document_records(), true);
    read_ahead(fuzzy->texts(), true);
  }
  read_ahead(side.rank_tables(), true);
  for (std::uint32_t n = 1; n <= rl::kDictionarySectionCount; ++n) {
    if (const rl::SideKeyTable* table = side.key_table(n)) {
      read_ahead({table->slots, std::size_t{4} * table->count}, true);
    }
  }
}

roman_lookup::LexiconResult<roman_lookup::SharedTransliteratorData> first_shared_data() {
  auto parts = roman_lookup::builtin_live_parts();
  if (parts) read_data_ahead();
  return parts;
}

}  // namespace

roman_lookup::LexiconResult<roman_lookup::SharedTransliteratorData> shared_data() {
  // The embedded tables' cell: one build per process, safe from any thread.
  static const auto SHARED_DATA = first_shared_data();
  return SHARED_DATA;
}

}  // namespace vanterol_core::builtin
