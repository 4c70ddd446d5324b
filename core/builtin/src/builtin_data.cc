#include "vanterol/core/builtin_data.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/support/huge_pages.h"

// Start and end labels of each blob (builtin_blobs.S).
extern "C" {
#define VANTEROL_BLOB(name)                                                      \
  __attribute__((visibility("hidden"))) extern const unsigned char name##_start[]; \
  __attribute__((visibility("hidden"))) extern const unsigned char name##_end[];
VANTEROL_BLOB(vanterol_builtin_lexicon)
VANTEROL_BLOB(vanterol_builtin_corpus_stats)
VANTEROL_BLOB(vanterol_builtin_next_word_stats)
VANTEROL_BLOB(vanterol_builtin_dictionary_image)
VANTEROL_BLOB(vanterol_builtin_side_index)
#undef VANTEROL_BLOB
// Where the zero bytes that round the side index up to a 2 MB boundary end.
__attribute__((visibility("hidden"))) extern const unsigned char
    vanterol_builtin_side_index_room_end[];
}

namespace vanterol_core {
namespace builtin {
namespace {

vanterol_support::Bytes span_of(const unsigned char* start, const unsigned char* end) {
  return {start, static_cast<std::size_t>(end - start)};
}

// True when `bytes` lie within one blob that is never moved onto huge pages:
// the image's and the side index's moved stretches are the only copies of
// their bytes, and a page given back there would read zeros.
bool releasable(vanterol_support::Bytes bytes) {
  const auto within = [&](const unsigned char* start, const unsigned char* end) {
    return bytes.data() >= start && bytes.data() + bytes.size() <= end;
  };
  return within(vanterol_builtin_lexicon_start, vanterol_builtin_lexicon_end) ||
         within(vanterol_builtin_corpus_stats_start, vanterol_builtin_corpus_stats_end) ||
         within(vanterol_builtin_next_word_stats_start, vanterol_builtin_next_word_stats_end);
}

using roman_lookup::DictionaryImageView;
using roman_lookup::LexiconResult;
using roman_lookup::SideIndexView;
using vanterol_support::ByteRange;
using vanterol_support::Bytes;

// The image cut into sections, with its side index attached when that opens.
// The build that embedded the image and its side index opened them with
// every check (`vanterol-lexicon verify`), so here only their layouts are
// checked, which reads neither the image's string table nor the side index's
// payload; a side index that fails is left out and retrieval computes its
// tables.
LexiconResult<DictionaryImageView> open_image(Bytes image, Bytes side) {
  auto view = DictionaryImageView::from_verified_image(image);
  if (!view) return view;
  auto index = SideIndexView::open_embedded(
      side, image, view->section(roman_lookup::image_section::kEntries).size() /
                       roman_lookup::kEntrySize);
  if (index) view->attach_side_index(*index);
  return view;
}

ByteRange range_in(Bytes blob, Bytes part) {
  return {static_cast<std::size_t>(part.data() - blob.data()), part.size()};
}

// What the keys read here and there, a few bytes a page: the image sections
// the first word reads nearly whole, and the side index's document records,
// texts, entry ranks and key slots. The postings, the string table and the
// rest are read in runs or rarely.
std::vector<ByteRange> hot_image_ranges(const DictionaryImageView& view, Bytes image) {
  std::vector<ByteRange> hot;
  for (std::uint32_t n = 1; n <= roman_lookup::kDictionarySectionCount; ++n) {
    if (read_whole_by_the_first_word(n)) hot.push_back(range_in(image, view.section(n)));
  }
  return hot;
}

std::vector<ByteRange> hot_side_ranges(const SideIndexView& index, Bytes side) {
  std::vector<ByteRange> hot;
  if (const auto& fuzzy = index.fuzzy()) {
    hot.push_back(range_in(side, fuzzy->document_records()));
    hot.push_back(range_in(side, fuzzy->texts()));
  }
  hot.push_back(range_in(side, index.rank_tables()));
  for (std::uint32_t n = 1; n <= roman_lookup::kDictionarySectionCount; ++n) {
    if (const roman_lookup::SideKeyTable* table = index.key_table(n)) {
      hot.push_back(range_in(side, {table->slots, std::size_t{4} * table->count}));
    }
  }
  return hot;
}

// The embedded image, opened once: the program's own bytes cannot change
// while it runs.
const LexiconResult<DictionaryImageView>& opened_image() {
  static const auto VIEW = open_image(dictionary_image(), side_index());
  return VIEW;
}

}  // namespace

vanterol_support::Bytes compiled_lexicon() {
  return span_of(vanterol_builtin_lexicon_start, vanterol_builtin_lexicon_end);
}
vanterol_support::Bytes corpus_stats() {
  return span_of(vanterol_builtin_corpus_stats_start, vanterol_builtin_corpus_stats_end);
}
vanterol_support::Bytes next_word_stats() {
  return span_of(vanterol_builtin_next_word_stats_start, vanterol_builtin_next_word_stats_end);
}
vanterol_support::Bytes dictionary_image() {
  return span_of(vanterol_builtin_dictionary_image_start, vanterol_builtin_dictionary_image_end);
}
vanterol_support::Bytes side_index() {
  return span_of(vanterol_builtin_side_index_start, vanterol_builtin_side_index_end);
}

bool read_whole_by_the_first_word(std::uint32_t n) {
  namespace section = roman_lookup::image_section;
  return n == section::kEntries || n == section::kExactKeys || n == section::kExactPostings ||
         n == section::kAliasPostings ||
         (n >= section::kLegacyRomanKeys && n <= section::kTagBigrams);
}

void release_pages(vanterol_support::Bytes bytes) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (bytes.empty() || page_size <= 0 || !releasable(bytes)) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  // Only whole pages of the blob: a page shared with other data may hold
  // bytes the loader wrote, which the file does not have.
  const auto start = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size()) / page * page;
  if (end <= start) return;
  // Only a hint: a refusal leaves the pages resident.
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

std::size_t place_hot_data() {
  // Once: a second move would find the blobs across several mappings. Each
  // blob moves with the zero bytes that round it up to a 2 MB boundary, so
  // that its last stretch is whole too.
  static const std::size_t MOVED = [] {
    const auto& view = opened_image();
    if (!view) return std::size_t{0};
    const Bytes image = dictionary_image();
    std::size_t moved = vanterol_support::move_onto_huge_pages(
        span_of(vanterol_builtin_dictionary_image_start, vanterol_builtin_side_index_start),
        hot_image_ranges(*view, image));
    if (view->side_index()) {
      moved += vanterol_support::move_onto_huge_pages(
          span_of(vanterol_builtin_side_index_start, vanterol_builtin_side_index_room_end),
          hot_side_ranges(*view->side_index(), side_index()));
    }
    return moved;
  }();
  return MOVED;
}

}  // namespace builtin

namespace roman_lookup {

LexiconResult<DictionaryImageView> default_dictionary_image() {
  // Every call hands out a copy of the one view.
  return builtin::opened_image();
}

LexiconResult<CorpusStats> CorpusStats::from_default_data() {
  return parse_compiled_khpos_stats(builtin::corpus_stats());
}

LexiconResult<NextWordStats> NextWordStats::from_default_data() {
  return parse_compiled_next_word_stats(builtin::next_word_stats());
}

}  // namespace roman_lookup
}  // namespace vanterol_core
