// The gram postings of a dictionary image (sections 8 and 9).
//
// They follow from the entries' keys: every entry, in id order, is listed
// under each pair of adjacent characters of its normalised key and then of
// each of its alias keys, once per occurrence. So an image may leave both
// sections empty, as the built-in one does (its side index holds the same
// postings ranked); whoever needs them then derives them from sections 3,
// 19 and 20 here, with the same result as reading them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

struct ImageGram {
  std::string text;
  std::vector<std::uint32_t> entries;  // ascending, once per occurrence
};

// take(gram) for each pair of adjacent characters of `key`, in order,
// repeats kept. A key that is not UTF-8 has none.
template <typename Take>
void for_each_key_gram(std::string_view key, const Take& take) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos < key.size()) {
    starts.push_back(pos);
    if (!vanterol_support::decode_one(key, pos)) return;
  }
  starts.push_back(key.size());
  for (std::size_t i = 0; i + 2 < starts.size(); ++i) {
    take(key.substr(starts[i], starts[i + 2] - starts[i]));
  }
}

// True when the image holds its gram postings (its gram keys section is not
// empty); an image whose entries have no gram at all holds none either way.
inline bool image_stores_grams(const DictionaryImageView& view) {
  return !view.section(image_section::kGramKeys).empty();
}

// Every gram of the image in ascending byte order of text: read from
// sections 8 and 9, or derived from the entries' keys when the image leaves
// them out. Fails when a gram key or an entry's key or alias cannot be read,
// the stored gram keys are out of order or their postings out of bounds.
LexiconResult<std::vector<ImageGram>> image_grams(const DictionaryImageView& view);

}  // namespace vanterol_core::roman_lookup
