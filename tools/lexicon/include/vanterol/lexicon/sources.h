// The raw sources of the built-in lexicon: a Khmer dictionary word list,
// corpus counts of words, and a sample of running text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/lexicon/places.h"
#include "vanterol/lexicon/pronunciation.h"

namespace vanterol_lexicon {

using vanterol_core::roman_lookup::StringCountMap;

struct Sources {
  std::vector<std::string> words;        // cleaned, each once, in file order
  StringCountMap counts;                 // cleaned word -> corpus count
  std::vector<std::string> corpus_lines; // the text sample, one line each
  std::vector<Place> places;             // official place names, when given
  Pronunciations pronunciations;         // spoken forms of some words; may be empty
};

// The word a dictionary line stands for, or nothing when it holds no Khmer
// letter. Invisible format characters, "!", "?" and bracketed notes are
// dropped, a hyphen between two Khmer letters is dropped (a dictionary
// notation), and runs of white space become one space.
std::optional<std::string> clean_dictionary_word(std::string_view line);

// Reads "words.txt", "word_frequencies.json" and "corpus_sample.txt" from
// `dir`. Counted words missing from the list join it after the listed words.
tl::expected<Sources, std::string> load_sources(const std::filesystem::path& dir);

// Parses the counts file: one JSON object of word -> non-negative count.
tl::expected<StringCountMap, std::string> parse_word_counts(std::string_view json);

}  // namespace vanterol_lexicon
