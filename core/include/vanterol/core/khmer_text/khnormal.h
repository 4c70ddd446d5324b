// Canonical spelling of Khmer text.
//
// Inside every orthographic cluster (a base character and the marks after it)
// the marks are put in one fixed order, stacked joiners are cleaned up,
// compound vowels written as two signs become their single code point, and a
// few common misspellings of subscripts and register shifters are corrected.
// Text outside clusters is copied unchanged. Invalid UTF-8 bytes become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vanterol_core::khmer_text {

// The number is also the sort key of a mark inside its cluster.
enum class KhmerCharCategory : std::uint8_t {
  Other = 0,
  Base = 1,
  Robat = 2,
  Coeng = 3,
  ZeroWidthJoiner = 4,
  Shift = 5,
  ZeroWidthNonJoiner = 6,
  VowelPre = 7,
  VowelBelow = 8,
  VowelAbove = 9,
  VowelPost = 10,
  Sign = 11,
  FinalSign = 12,
};

// The category of a character on its own, before the correction that puts a
// subscript consonant after a coeng or joiner into the coeng category.
KhmerCharCategory khmer_char_category(char32_t c);

// Normalises `text`. The language tag "xhm" adds one preparation step (a zero
// width joiner after every coeng that follows a vowel sign); any other tag,
// the empty one included, leaves it out.
std::string khnormal(std::string_view text, std::string_view lang);

// Replaces vowel sign E followed by `second` with `replacement`; a U, UU or UA
// sign between the two stays, behind the replacement.
std::string replace_compound_vowel_seq(std::string_view text, char32_t second,
                                       char32_t replacement);

}  // namespace vanterol_core::khmer_text
