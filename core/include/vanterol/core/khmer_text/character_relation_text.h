// The built-in table relating Khmer characters and clusters to the Latin
// letters that commonly romanise them.
//
// A "text,relation" CSV text: a header line, then one line per Khmer text with
// its letters in square brackets ("ខ,[k,h]"), every line ending in a line
// feed. Character pick in the session and the engine's single-character
// suggestions both read this one copy, each with its own parser.
#pragma once

#include <string_view>

namespace vanterol_core::khmer_text {

std::string_view character_relation_text();

}  // namespace vanterol_core::khmer_text
