/*
 * Supplies two pieces of a ranked entry's index data: postings of its id under each pair of
 * neighbouring characters in a key, and the corpus tags of the first and last words of its target.
 */
#include "vanterol/core/roman_lookup/lexicon/ranked_lexicon.h"

#include <vector>

#include "roman_lookup/lexicon/text_chars.h"
#include "roman_lookup/lexicon/white_space_words.h"

namespace vanterol_core::roman_lookup {

// Slides a two-character window over the key: "abc" posts the id under "ab" and "bc". A key of one
// character posts nothing, and a repeated pair posts the id again, so "aaa" lists it twice under
// "aa".
void push_grams(EntryIdListMap& grams, std::string_view key, std::size_t id) {
  if (key.empty()) return;
  std::size_t first = 0;
  std::size_t second = text_chars::char_size_at(key, 0);
  while (second < key.size()) {
    const std::size_t end = second + text_chars::char_size_at(key, second);
    const std::string_view gram = key.substr(first, end - first);
    auto it = grams.find(gram);
    if (it == grams.end()) it = grams.emplace(std::string(gram), std::vector<std::size_t>{}).first;
    it->second.push_back(id);
    first = second;
    second = end;
  }
}

std::pair<std::optional<std::string>, std::optional<std::string>> boundary_tags_for_target(
    std::string_view target, const CorpusStats& stats) {
  std::string_view first_word;
  std::string_view last_word;
  bool any = false;
  for_each_white_space_word(target, [&](std::string_view word) {
    if (!any) first_word = word;
    last_word = word;
    any = true;
  });
  // A target with no words has neither tag. With a single word, first and last are the same, so
  // both tags come from it.
  if (!any) return {};
  auto tag_of = [&](std::string_view word) -> std::optional<std::string> {
    // A word without a dominant tag leaves only its own side empty.
    if (auto tag = stats.dominant_tag(word)) return std::string(*tag);
    return std::nullopt;
  };
  return {tag_of(first_word), tag_of(last_word)};
}

}  // namespace vanterol_core::roman_lookup
