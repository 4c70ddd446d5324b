// The built-in lexicon blobs and the image's side index, embedded in the program's read-only data.
//
// The bytes are made at build time by the lexicon tool and stay addressable
// and unchanged for the life of the process; nothing copies them. Besides
// these accessors, this library defines `default_dictionary_image()`,
// `CorpusStats::from_default_data()` and `NextWordStats::from_default_data()`.
#pragma once

#include "vanterol/support/bytes.h"

namespace vanterol_core::builtin {

vanterol_support::Bytes compiled_lexicon();   // "RLX2"
vanterol_support::Bytes corpus_stats();       // "KPS1"
vanterol_support::Bytes next_word_stats();    // "NWS1"
vanterol_support::Bytes dictionary_image();   // "KDI1"
vanterol_support::Bytes side_index();         // "KSI1", built for dictionary_image()

// Gives back to the kernel the pages that lie wholly inside `bytes`, a range
// of the embedded blobs, once a one-time check has read them all: they are
// read-only data of the program file, so a later read faults them in again,
// unchanged, and the process keeps resident only what its queries read.
void release_pages(vanterol_support::Bytes bytes);

}  // namespace vanterol_core::builtin
