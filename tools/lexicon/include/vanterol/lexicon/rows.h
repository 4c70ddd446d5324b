// The compiled lexicon's rows: one per (spelling, word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vanterol/core/roman_lookup/compiled_io.h"
#include "vanterol/lexicon/segmenter.h"

namespace vanterol_lexicon {

using vanterol_core::roman_lookup::Entry;
using vanterol_core::roman_lookup::StringCountMap;

// How many spellings a word with this corpus count gets: frequent words are
// typed in more ways, and a word never seen in the corpus keeps one.
std::size_t spellings_for_count(std::uint32_t count);

// Rows for every word that has a spelling. A row's frequency is the word's
// corpus count (at least 1), halved for each step down its spelling list, so
// the frequencies read like corpus counts and a word's usual spelling leads.
// Language "km". Ordered by frequency, highest first, then by spelling and
// word bytes. With `compounds`, a word that splits into common dictionary
// words is spelt part by part.
std::vector<Entry> select_rows(std::span<const std::string> words, const StringCountMap& counts,
                               const Segmenter* compounds = nullptr);

// Parts of a compound must be at least this common to be trusted.
inline constexpr std::uint32_t kMinCompoundPartCount = 10;

}  // namespace vanterol_lexicon
