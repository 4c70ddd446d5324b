#include "vanterol/core/builtin_data.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"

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
}

namespace vanterol_core {
namespace builtin {
namespace {

vanterol_support::Bytes span_of(const unsigned char* start, const unsigned char* end) {
  return {start, static_cast<std::size_t>(end - start)};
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

void release_pages(vanterol_support::Bytes bytes) {
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (bytes.empty() || page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  // Only whole pages of the blob: a page shared with other data may hold
  // bytes the loader wrote, which the file does not have.
  const auto start = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size()) / page * page;
  if (end <= start) return;
  // Only a hint: a refusal leaves the pages resident.
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace builtin

namespace roman_lookup {

LexiconResult<DictionaryImageView> default_dictionary_image() {
  // The embedded image cannot change while the process runs, so it is cut
  // into sections and checked once, with its side index; every call hands
  // out a copy of the view. The build that embedded the image and its side
  // index opened them with every check (`vanterol-lexicon verify`), so here
  // only their layouts are checked, which reads neither the image's string
  // table nor the side index's payload; a side index that fails is left out
  // and retrieval computes its tables.
  static const auto IMAGE = [] {
    auto view = DictionaryImageView::from_verified_image(builtin::dictionary_image());
    if (!view) return view;
    auto side = SideIndexView::open_embedded(
        builtin::side_index(), builtin::dictionary_image(),
        view->section(image_section::kEntries).size() / kEntrySize);
    if (side) view->attach_side_index(*side);
    return view;
  }();
  return IMAGE;
}

LexiconResult<CorpusStats> CorpusStats::from_default_data() {
  return parse_compiled_khpos_stats(builtin::corpus_stats());
}

LexiconResult<NextWordStats> NextWordStats::from_default_data() {
  return parse_compiled_next_word_stats(builtin::next_word_stats());
}

}  // namespace roman_lookup
}  // namespace vanterol_core
