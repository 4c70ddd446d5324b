// The compiled lexicon's rows: one per (spelling, word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/lexicon/pronunciation.h"
#include "vanterol/lexicon/segmenter.h"

namespace vanterol_lexicon {

using vanterol_core::roman_lookup::Entry;
using vanterol_core::roman_lookup::StringCountMap;

// How many spellings a word with this corpus count gets at least: frequent
// words are typed in more ways, and a word never seen in the corpus keeps one.
std::size_t spellings_for_count(std::uint32_t count);

// Each step of romaniser cost keeps this share of a word's count.
inline constexpr double kCostShare = 0.4;

// A further spelling (up to kMaxSpellings) whose row frequency reaches this
// is kept past its word's count of spellings: it is typed about as often as
// a word seen this many times is typed its usual way.
// Set where the side index stays within its budget.
inline constexpr std::uint32_t kCommonSpellingFrequency = 14;

// A row's frequency: the word's corpus count (at least 1) times how typical
// the spelling is, kCostShare to the power of its cost; at least 1. It reads
// as the count of people who type the word so.
std::uint32_t spelling_frequency(std::uint32_t count, int cost);

// Rows for every word that has a spelling, each with its spelling frequency.
// Language "km". The engine ranks the words of one spelling by their counts,
// so where that order would put a frequent word's unusual spelling before
// the word a less unusual spelling is meant for, the unusual row is left out
// (a word's cheapest spelling too, as long as the word keeps another row),
// and so is the row of a word with an obsolete letter whose spelling a word
// without one has (obsolete_letters.h).
// Ordered by frequency, highest first, then by spelling and word bytes. With
// `compounds`, a word that splits into common dictionary words is spelt part
// by part; with `heard`, pronunciations add the spellings people derive from
// the sound.
std::vector<Entry> select_rows(std::span<const std::string> words, const StringCountMap& counts,
                               const Segmenter* compounds = nullptr,
                               const Pronunciations* heard = nullptr);

// The order of the compiled lexicon's rows: frequency, highest first, then
// spelling and word bytes.
bool row_before(const Entry& a, const Entry& b);

// Puts the rows from `first_new` on, in any order, among the rows before it,
// which are in row order, so that all of them are.
void merge_new_rows(std::vector<Entry>& rows, std::size_t first_new);

// Parts of a compound must be at least this common to be trusted.
inline constexpr std::uint32_t kMinCompoundPartCount = 10;

}  // namespace vanterol_lexicon
