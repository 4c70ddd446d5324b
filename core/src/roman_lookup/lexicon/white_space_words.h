// Splitting a text into its words: the pieces between White_Space characters,
// empty pieces dropped.
#pragma once

#include <cstddef>
#include <string_view>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

// Calls `fn` with each word of `text` in order. Bytes that are not UTF-8
// belong to the word around them.
template <typename Fn>
void for_each_white_space_word(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const auto c = vanterol_support::decode_one(text, next);
    if (!c) {
      ++pos;
      continue;
    }
    if (vanterol_support::is_white_space(*c)) {
      if (pos > start) fn(text.substr(start, pos - start));
      start = next;
    }
    pos = next;
  }
  if (text.size() > start) fn(text.substr(start));
}

}  // namespace vanterol_core::roman_lookup
