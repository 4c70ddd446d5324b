// Char-level helpers shared by the weighted span decoder's sources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder::detail {

// The scalars of `text`; every invalid byte becomes U+FFFD on its own, so
// positions stay meaningful for any bytes.
inline std::u32string chars_of(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto c = vanterol_support::decode_one(text, pos)) {
      out.push_back(*c);
    } else {
      out.push_back(vanterol_support::kReplacementChar);
      ++pos;
    }
  }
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

}  // namespace vanterol_core::decoder::detail
