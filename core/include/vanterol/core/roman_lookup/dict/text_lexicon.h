// Lexicons written as text: CSV rows of roman, target and optional frequency
// and frequency language, or TSV lines of roman and target.
//
// Both give entries in line order or the first fault as a parse error that
// names its line (lines count from 1, blank ones included).
#pragma once

#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/lexicon_error.h"

namespace vanterol_core::roman_lookup {

// Rows of 2 to 4 cells; an optional first row "roman,target,..." (any ASCII
// case) is a header. A missing frequency is 1 and a missing language "km".
LexiconResult<std::vector<Entry>> parse_csv(std::string_view text);

// "roman<TAB>target" per line; the target keeps any further tabs. Every
// entry has frequency 1 and language "km".
LexiconResult<std::vector<Entry>> parse_tsv(std::string_view text);

}  // namespace vanterol_core::roman_lookup
