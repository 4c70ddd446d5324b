// Character stepping over texts that should be UTF-8 but are not checked:
// a byte that does not begin a valid sequence counts as one character, so
// counts and slices never fail and never split a valid character.
#pragma once

#include <cstddef>
#include <string_view>

#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup::text_chars {

// Byte length of the character that starts at `pos` (pos < s.size()).
inline std::size_t char_size_at(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  return vanterol_support::decode_one(s, next) ? next - pos : 1;
}

inline std::size_t count(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    ++n;
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      continue;
    }
    // E1 to EF but ED, then two continuation bytes, is a valid character
    // (no overlong or surrogate form): Khmer text is counted without
    // decoding it.
    if (b >= 0xE1 && b != 0xED && s.size() - pos >= 3 &&
        (static_cast<unsigned char>(s[pos + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(s[pos + 2]) & 0xC0) == 0x80 && b <= 0xEF) {
      pos += 3;
      continue;
    }
    pos += char_size_at(s, pos);
  }
  return n;
}

// Byte length of the first `n` characters (all of `s` when it is shorter).
inline std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (; n > 0 && pos < s.size(); --n) pos += char_size_at(s, pos);
  return pos;
}

}  // namespace vanterol_core::roman_lookup::text_chars
