// Spoken forms of Khmer words (broad IPA, phones separated by spaces) and the
// chat spellings they suggest: people spell what they hear where the written
// form misleads (Pali and Sanskrit readings, silent letters, presyllables,
// the final sound of a word).
//
// `spell_pronunciation` reads the phones as syllables (onset, nucleus, coda)
// and spells each from a table of chat habits (ɑ -> o/a, iə -> ea/ie,
// final h -> h/s, ...). Phones it does not know give no spelling at all, so
// a stray symbol never yields a half-spelt word.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

namespace vanterol_lexicon {

// A spelling and how unusual it is: 0 for the most usual writing, more for
// the rarer ones.
struct Spelling {
  std::string text;
  int cost = 0;
};

// Khmer word -> its phones as written in the source ("k ɲ o m").
using Pronunciations = std::unordered_map<std::string, std::string>;

// Parses "word<TAB>phones" lines; blank lines and lines without a tab are
// skipped, and a word listed again keeps its first pronunciation.
Pronunciations parse_pronunciations(std::string_view tsv);

// Reads and parses a pronunciation file.
tl::expected<Pronunciations, std::string> load_pronunciations(const std::filesystem::path& path);

// Up to `limit` distinct spellings of the phones, cheapest first; empty when
// a phone is unknown or there is no vowel.
std::vector<Spelling> spell_pronunciation(std::string_view phones, std::size_t limit);

}  // namespace vanterol_lexicon
