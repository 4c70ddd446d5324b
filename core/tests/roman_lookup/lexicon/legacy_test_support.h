// Small lexicon models for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"

namespace vanterol_core::roman_lookup::testing {

inline Entry row(std::string_view roman, std::string_view target, std::uint32_t frequency = 1,
                 std::string_view lang = "km") {
  return Entry{std::string(roman), std::string(target), frequency, std::string(lang)};
}

// A model built without an image, every map in memory.
inline LegacyData owned_model(std::vector<Entry> rows, CorpusStats corpus = {},
                              NextWordStats next = {}) {
  return LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
      std::move(rows), std::move(corpus), std::move(next), std::nullopt, discard_stage);
}

// A model that reads everything from `image`, which must outlive it.
inline LegacyData image_model(std::vector<Entry> rows, DictionaryImageView image,
                              NextWordStats next = {}) {
  return LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
      std::move(rows), CorpusStats{}, std::move(next), image, discard_stage);
}

template <typename Map>
auto sorted_keys(const Map& map) {
  std::vector<typename Map::key_type> keys;
  for (const auto& kv : map) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace vanterol_core::roman_lookup::testing
