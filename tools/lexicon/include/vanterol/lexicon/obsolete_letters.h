// Words written with letters that only old Sanskrit spellings use (ឝ, ឞ, ឣ,
// ឤ, ឨ). Nobody chats with them, yet their romanised spellings ("s" for ឝឝ)
// are those of everyday words, and a corpus count could put one first. So
// such a word is counted as never seen, and it gives up every spelling that
// a word without them also has (`select_rows`).
#pragma once

#include <cstddef>
#include <string_view>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

namespace vanterol_lexicon {

// Whether the text holds one of the obsolete letters.
bool has_obsolete_letter(std::string_view word);

// Removes the counts of words with an obsolete letter; returns how many.
std::size_t forget_obsolete_word_counts(vanterol_core::roman_lookup::StringCountMap& counts);

}  // namespace vanterol_lexicon
