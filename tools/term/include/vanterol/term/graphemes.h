// What one BackSpace takes from the end of a text field: the last
// user-perceived character (an extended grapheme cluster). In Khmer a
// subscript consonant belongs to the character above it: ICU ends a cluster
// after the coeng sign (U+17D2), so a cluster that ends in it is joined with
// the one after it, and no dangling coeng is left behind.
#pragma once

#include <cstddef>
#include <string_view>

namespace vanterol_term {

// The byte offset where the last such character of `utf8` starts; 0 for
// empty text. Invalid UTF-8 counts as one character per byte.
std::size_t last_character_start(std::string_view utf8);

}  // namespace vanterol_term
