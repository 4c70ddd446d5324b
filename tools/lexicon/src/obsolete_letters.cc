/*
 * Recognises words that hold one of five Khmer code points and removes them from a count table,
 * returning how many entries went.
 */
#include "vanterol/lexicon/obsolete_letters.h"

#include "vanterol/support/utf8.h"

namespace vanterol_lexicon {
namespace {

bool is_obsolete_letter(char32_t c) {
  return c == U'\u179D' || c == U'\u179E' || c == U'\u17A3' || c == U'\u17A4' || c == U'\u17A8';
}

}  // namespace

bool has_obsolete_letter(std::string_view word) {
  for (char32_t c : vanterol_support::to_u32(vanterol_support::decode_lossy(word))) {
    if (is_obsolete_letter(c)) return true;
  }
  return false;
}

std::size_t forget_obsolete_word_counts(vanterol_core::roman_lookup::StringCountMap& counts) {
  std::size_t n = 0;
  for (auto it = counts.begin(); it != counts.end();) {
    if (has_obsolete_letter(it->first)) {
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
      it = counts.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

}  // namespace vanterol_lexicon
