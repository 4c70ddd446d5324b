/*
 * Turns a dictionary image into its list of grams, each with the numbers of the entries it occurs
 * in. If the image carries that list, the stored records are read and bounds-checked; otherwise
 * the list is rebuilt from the keys of the image's entries. Both paths give grams in strictly
 * ascending compare_image_keys order with no gram repeated, so the caller need not know which one
 * ran. One gram may list an entry more than once, and those repeats carry meaning as a count.
 */
#include "vanterol/core/roman_lookup/dict/image_grams.h"

#include <map>

namespace vanterol_core::roman_lookup {
namespace {

using vanterol_support::load_u32le;

LexiconResult<std::vector<ImageGram>> stored_grams(const DictionaryImageView& view) {
  const ImageBytes keys = view.section(image_section::kGramKeys);
  const ImageBytes postings = view.section(image_section::kGramPostings);
  std::vector<ImageGram> grams;
  grams.reserve(keys.size() / kKeyRecordSize);
  for (std::size_t g = 0; g < keys.size() / kKeyRecordSize; ++g) {
    const std::uint8_t* record = keys.data() + g * kKeyRecordSize;
    auto text = view.string(load_u32le(record));
    if (!text) return parse_error("dictionary image: a gram key cannot be read");
    // Equal neighbours are refused too, so a duplicate gram counts as out of order.
    if (!grams.empty() && compare_image_keys(grams.back().text, *text) >= 0) {
      return parse_error("dictionary image: gram keys out of order");
    }
    // Held in 64 bits so that the sum and product below cannot wrap for 32-bit inputs.
    const std::uint64_t first = load_u32le(record + 4), count = load_u32le(record + 8);
    if ((first + count) * kPostingSize > postings.size()) {
      return parse_error("dictionary image: gram postings out of bounds");
    }
    ImageGram& gram = grams.emplace_back(ImageGram{std::string(*text), {}});
    gram.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      gram.entries.push_back(load_u32le(postings.data() + (first + i) * kPostingSize));
    }
  }
  return grams;
}

// Must order exactly as compare_image_keys does, since the map's order becomes the result's order.
// The is_transparent tag lets find take a string_view without building a string.
struct GramTextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return compare_image_keys(a, b) < 0;
  }
};

// take(key) for the entry's normalised key, then for each of its alias keys
// in their stored order; false when one cannot be read.
template <typename Take>
bool for_each_entry_key(const DictionaryImageView& view, std::uint32_t entry, const Take& take) {
  const ImageBytes aliases = view.section(image_section::kEntryAliasPostings);
  auto key_id = image_record_field(view.section(image_section::kEntries), entry, kEntrySize,
                                   entry_field::kNormalizedKey);
  if (!key_id) return false;
  auto key = view.string(*key_id);
  auto start = image_record_field(view.section(image_section::kEntryAliasRefs), entry,
                                  kAliasRefSize, 0);
  auto listed = image_record_field(view.section(image_section::kEntryAliasRefs), entry,
                                   kAliasRefSize, 1);
  if (!key || !start || !listed) return false;
  if ((std::uint64_t{*start} + *listed) * kPostingSize > aliases.size()) return false;
  take(*key);
  for (std::size_t i = *start; i < std::size_t{*start} + *listed; ++i) {
    auto alias = view.string(load_u32le(aliases.data() + i * kPostingSize));
    // Earlier keys have already gone to take by now, so a caller must drop what it gathered when
    // it gets false.
    if (!alias) return false;
    take(*alias);
  }
  return true;
}

// Entries are visited in ascending number, so each gram's list ascends, with an entry repeated
// once per further occurrence of the gram in its keys.
LexiconResult<std::vector<ImageGram>> derived_grams(const DictionaryImageView& view) {
  std::map<std::string, std::vector<std::uint32_t>, GramTextLess> grams;
  const std::size_t count = view.section(image_section::kEntries).size() / kEntrySize;
  for (std::uint32_t entry = 0; entry < count; ++entry) {
    const bool read = for_each_entry_key(view, entry, [&](std::string_view key) {
      for_each_key_gram(key, [&](std::string_view gram) {
        auto it = grams.find(gram);
        if (it == grams.end()) it = grams.emplace(std::string(gram), std::vector<std::uint32_t>{}).first;
        it->second.push_back(entry);
      });
    });
    if (!read) return parse_error("dictionary image: an entry's keys cannot be read");
  }
  std::vector<ImageGram> out;
  out.reserve(grams.size());
  for (auto& [text, ids] : grams) out.push_back(ImageGram{text, std::move(ids)});
  return out;
}

}  // namespace

LexiconResult<std::vector<ImageGram>> image_grams(const DictionaryImageView& view) {
  return image_stores_grams(view) ? stored_grams(view) : derived_grams(view);
}

}  // namespace vanterol_core::roman_lookup
