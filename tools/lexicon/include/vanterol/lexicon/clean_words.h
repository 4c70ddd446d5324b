// Clean Khmer in the sources before anything is built from them.
//
// Every word of the list, every counted word, every corpus line and every
// place name is put
// into the engine's canonical spelling (the Khmer normaliser). A word that is
// well formed after that is kept in its normalised form, and its count joins
// that form's; a word that is still malformed is dropped. A dropped word's
// count goes to its well-formed twin when the list holds one: the same word
// with a doubled mark written once, or with ៏ written as the ៍ it usually
// stands for. No word is ever added. A malformed place name is dropped.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include <tl/expected.hpp>

#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/khmer_text/khmer_cluster.h"
#include "vanterol/lexicon/sources.h"

namespace vanterol_lexicon {

struct CleanReport {
  std::size_t repaired = 0;    // listed words the normaliser changed into well-formed ones
  std::size_t merged = 0;      // distinct listed words that became the same as another
  std::size_t twin_counts = 0; // dropped counted words whose count went to a twin
  std::map<vanterol_core::khmer_text::KhmerFault, std::size_t> dropped;  // listed words, by cause
  std::size_t places_dropped = 0;  // place names still malformed once normalised

  std::size_t dropped_total() const;
};

// Cleans `sources` in place; the order of the words is kept.
CleanReport clean_sources(Sources& sources);

// One line for the build log: how many words were repaired and dropped, and
// why ("repaired 3025 words; dropped 316: 159 coeng not followed by ...").
std::string describe(const CleanReport& report);

// Fails with a message naming the first entry of the image whose target is
// not well-formed Khmer, or that cannot be read.
tl::expected<void, std::string> check_image_targets(
    const vanterol_core::roman_lookup::DictionaryImageView& image);

}  // namespace vanterol_lexicon
