// Char-level helpers shared by the weighted span decoder's sources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder::weighted_span::detail {

// The scalars of `text`; every invalid byte becomes U+FFFD on its own, so
// positions stay meaningful for any bytes.
inline void append_chars_of(std::string_view text, std::u32string& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Roman text is nearly all ASCII, which needs no decoding.
    if (const auto b = static_cast<unsigned char>(text[pos]); b < 0x80) {
      out.push_back(b);
      ++pos;
    } else if (auto c = vanterol_support::decode_one(text, pos)) {
      out.push_back(*c);
    } else {
      out.push_back(vanterol_support::kReplacementChar);
      ++pos;
    }
  }
}

inline std::u32string chars_of(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  append_chars_of(text, out);
  return out;
}

// The UTF-8 text of chars[start, end).
inline std::string text_of(std::u32string_view chars, std::size_t start, std::size_t end) {
  return vanterol_support::to_utf8(chars.substr(start, end - start));
}

// The characters at which the composer cuts an input into the pieces the user
// separated. No span reads across one: a reading of "sok sabay" is the
// readings of "sok" and "sabay", the separator lying between them.
inline bool is_separator(char32_t c) { return c == U' ' || c == U','; }

// For each position, the position of the first separator at or after it (the
// text's length when there is none); empty when the text has no separator.
inline std::vector<std::size_t> next_separators(std::u32string_view chars) {
  std::vector<std::size_t> out(chars.size(), chars.size());
  bool any = false;
  std::size_t next = chars.size();
  for (std::size_t i = chars.size(); i-- > 0;) {
    if (is_separator(chars[i])) next = i, any = true;
    out[i] = next;
  }
  if (!any) out.clear();
  return out;
}

inline std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!vanterol_support::decode_one(text, pos)) ++pos;
    ++n;
  }
  return n;
}

}  // namespace vanterol_core::decoder::weighted_span::detail
