// Khmer word -> the Latin spellings people type for it in chat-style
// romanisation ("ខ្ញុំ" -> "khnhom", "ទៅ" -> "tov", "tow").
//
// The romaniser reads the written syllables (base consonant, subscripts,
// series shifters, vowel signs and diacritics), decides which consonants are
// finals, and spells each syllable from the tables in romanisation_tables.cc.
// It is a build-time tool: the engine only sees its output in the lexicon.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/lexicon/pronunciation.h"

namespace vanterol_lexicon {

inline constexpr std::size_t kMaxSpellings = 32;

// Up to `limit` distinct spellings (at most kMaxSpellings), most common first,
// lower-case ASCII letters plus any digits the word holds. Empty when the text
// holds nothing that can be spelt (no Khmer letter, Latin letter or digit).
// Invisible format characters and punctuation are ignored.
std::vector<std::string> romanise(std::string_view word, std::size_t limit = kMaxSpellings);

// The same for a compound written as its parts: each part is spelt as a word
// of its own, so a syllable never straddles the join.
std::vector<std::string> romanise_compound(std::span<const std::string_view> parts,
                                           std::size_t limit = kMaxSpellings);

// Up to `limit` spellings with their costs, cheapest first, for the lexicon
// builder. The word is spelt whole, or part by part when `parts` is not
// empty (then `word` is the whole compound, or empty). With `heard`, the
// pronunciation of each listed word adds the spellings people derive from
// its sound, and a spelling that letters and sound agree on is preferred.
// The frequent words people shorten in chat get their short forms on top of
// the limit.
std::vector<Spelling> spell_word(std::string_view word, std::span<const std::string_view> parts,
                                 std::size_t limit, const Pronunciations* heard);

}  // namespace vanterol_lexicon
