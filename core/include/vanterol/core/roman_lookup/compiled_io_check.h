// Checking a compiled corpus statistics blob without reading it into tables.
#pragma once

#include "vanterol/core/roman_lookup/compiled_io.h"

namespace vanterol_core::roman_lookup {

// The same first error as `parse_compiled_khpos_stats`, or success, found by
// the same walk over the blob; nothing is built. For a caller that checks the
// blob but has no use for its tables.
LexiconResult<void> check_compiled_khpos_stats(Bytes bytes);

}  // namespace vanterol_core::roman_lookup
