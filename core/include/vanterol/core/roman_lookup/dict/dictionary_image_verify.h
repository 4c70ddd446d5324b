// Full check of a dictionary image.
//
// The reader checks only what it must to stay in bounds; it takes the header,
// the directory, the sort orders and most ids on trust, and a table out of
// order silently hides keys. `verify_dictionary_image` checks all of that once,
// for images made by the writer and for anything fed in from outside.
#pragma once

#include "vanterol/core/roman_lookup/dict/dictionary_image.h"

namespace vanterol_core::roman_lookup {

// Checks, reporting the first failure as a parse error:
// - header: magic "KDI1", version 6, 29 sections, directory entry k has id k;
// - layout: every section within the image, after the header, none
//   overlapping another unless it lies wholly within it;
// - the reader's own record-structure validation;
// - strings: every reference within section 2 and valid UTF-8;
// - entries: required string ids in range, the tag fields in range or the
//   missing-string sentinel (the only place it may stand);
// - key tables: keys sorted and unique, postings runs in bounds, posting ids
//   in range and in their section's order;
// - count tables: ids in range, sorted and unique by text;
// - alias refs: one per entry, runs in bounds, alias key ids in range;
// - composer trie: a tree numbered in creation order, edge runs contiguous in
//   node order, edges sorted by code point, terminal flags 0 or 1.
LexiconResult<void> verify_dictionary_image(ImageBytes image);

}  // namespace vanterol_core::roman_lookup
