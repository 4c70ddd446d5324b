// The data build's source readers on any bytes: a dictionary line gives a
// cleaned word or nothing, a counts file gives counts or an error; never a
// crash. A cleaned word is valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "vanterol/lexicon/sources.h"
#include "vanterol/support/utf8.h"

using vanterol_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (auto word = vanterol_lexicon::clean_dictionary_word(text.substr(start, end - start))) {
      check(!word->empty() && vanterol_support::is_valid_utf8(*word));
    }
    start = end + 1;
  }
  if (auto counts = vanterol_lexicon::parse_word_counts(text)) {
    for (const auto& [word, count] : *counts) check(vanterol_support::is_valid_utf8(word));
  }
  return 0;
}
