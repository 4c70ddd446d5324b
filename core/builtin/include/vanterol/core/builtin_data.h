// The built-in lexicon blobs and the image's side index, embedded in the program's read-only data.
//
// The bytes are made at build time by the lexicon tool and stay addressable
// and unchanged for the life of the process (place_hot_data moves some of
// their pages, never their addresses nor their bytes). Besides these
// accessors, this library defines `default_dictionary_image()`,
// `CorpusStats::from_default_data()` and `NextWordStats::from_default_data()`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vanterol/support/bytes.h"

namespace vanterol_core::builtin {

vanterol_support::Bytes compiled_lexicon();   // "RLX2"
vanterol_support::Bytes corpus_stats();       // "KPS1"
vanterol_support::Bytes next_word_stats();    // "NWS1"
vanterol_support::Bytes dictionary_image();   // "KDI1"
vanterol_support::Bytes side_index();         // "KSI1", built for dictionary_image()

// The image sections that the first word's keys read nearly whole: the
// entries, the exact keys, the alias postings, the legacy lookup's tables,
// the entries' alias lists and the word statistics. The rest are read
// sparsely at first (the string table, the alias keys, the composer trie).
bool read_whole_by_the_first_word(std::uint32_t section);

// Gives back to the kernel the pages that lie wholly inside `bytes`, a range
// of the embedded blobs, once a one-time check has read them all: they are
// read-only data of the program file, so a later read faults them in again,
// unchanged, and the process keeps resident only what its queries read.
// The image's and the side index's bytes are left as they are, since their
// hot parts may have moved onto huge pages, where they are the only copy.
void release_pages(vanterol_support::Bytes bytes);

// Moves the parts of the image and the side index that keys read here and
// there, a few bytes a page (the sections of read_whole_by_the_first_word;
// the side index's fuzzy document records and texts, entry ranks and key
// slots), onto huge pages, each 2 MB stretch at least half made of them, at
// the same addresses (see vanterol/support/huge_pages.h): a warm-up step,
// as the bytes and every view of them stay as they are, which faults the
// moved parts in. The first call moves them, from any thread, while others
// read them; every call returns how many stretches moved.
std::size_t place_hot_data();

}  // namespace vanterol_core::builtin
