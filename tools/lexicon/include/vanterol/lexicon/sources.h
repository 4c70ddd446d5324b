// The raw sources of the built-in lexicon: a Khmer dictionary word list,
// corpus counts of words, and a sample of running text.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The largest source file read; the real ones are a few megabytes.
inline constexpr std::uint64_t kMaxSourceBytes = 64 << 20;

// The text of a source file, or of standard input for "-", as every text
// file is read (vanterol/support/text_file.h), at most kMaxSourceBytes. The
// error names the file and says what is wrong with it.
tl::expected<std::string, std::string> read_source_file(const std::filesystem::path& path);

// A source file that yields far fewer `records` than it holds lines that are
// not blank is not the file it should be (random bytes, a file of another
// kind, or nothing at all): an error naming it, unless at least half of
// those lines gave a record. `kind` names the records ("words").
tl::expected<void, std::string> check_yield(const std::filesystem::path& path,
                                            std::string_view text, std::size_t records,
                                            std::string_view kind);

}  // namespace vanterol_lexicon
