// Character properties and case mapping (ICU underneath).
#pragma once

#include <string>
#include <string_view>

namespace vanterol_support {

// Full lower-case mapping (root locale) applied to each character on its own,
// so there is no context: "ΑΣ" gives "ασ", and U+0130 gives two characters.
// Invalid UTF-8 bytes are passed through unchanged.
std::string lowercase_per_char(std::string_view s);
void append_lowercase(std::string& out, char32_t c);

// Full lower-casing of the whole text with context (the final-sigma rule
// applies): "ΑΣ" gives "ας". Invalid bytes become U+FFFD first.
std::string lowercase_full(std::string_view s);

// The Unicode White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Alphabetic property, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// Trims White_Space characters from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view s);

// Khmer block U+1780-U+17FF.
constexpr bool is_khmer_block(char32_t c) { return c >= 0x1780 && c <= 0x17FF; }
// Khmer block or Khmer Symbols U+19E0-U+19FF.
constexpr bool is_khmer_or_symbol(char32_t c) {
  return is_khmer_block(c) || (c >= 0x19E0 && c <= 0x19FF);
}

}  // namespace vanterol_support
