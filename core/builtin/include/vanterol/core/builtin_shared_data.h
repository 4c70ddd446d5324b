// The process's one lexicon model and composer trie over the embedded blobs.
//
// Built on the first call, from whichever thread makes it (a concurrent first
// call waits for that build), then kept for the life of the process: every
// later call hands out further handles to the same parts, so engines built
// from them share one model and answer exactly as an engine from
// `Transliterator::from_default_data_with_config` does. The first build also
// asks the kernel to read ahead the pages that the queries read (the side
// index and the dictionary image but its gram postings, which the side index
// replaces when it is attached), so that the first keys typed do not wait on
// the disk, and faults in the image sections that the first word reads
// whole and the side index's parts read here and there, most of them moved
// onto huge pages first (builtin::place_hot_data); the rest is mapped as
// the keys read it. When the embedded data fail
// their checks, every call returns that first error.
#pragma once

#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace vanterol_core::builtin {

roman_lookup::LexiconResult<roman_lookup::SharedTransliteratorData> shared_data();

}  // namespace vanterol_core::builtin
