// The dictionary-lookup decoder: phrase candidates from the composer's
// segmentation (one reading per chunk, combined), then whole-input readings
// from the legacy lookup. Always available; the weighted decoder is compared
// with it and falls back to it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"

namespace vanterol_core::decoder {

inline constexpr std::size_t kMaxPhraseCombinations = 8;

class LegacyDecoder {
 public:
  LegacyDecoder(roman_lookup::SharedLegacyData data, std::size_t limit)
      : data_(std::move(data)), limit_(limit) {}

  DecodeResult decode(const DecodeRequest& request) const;

  const roman_lookup::SharedLegacyData& data() const { return data_; }
  std::size_t limit() const { return limit_; }

 private:
  roman_lookup::SharedLegacyData data_;
  std::size_t limit_;
};

// The bounded cartesian product of the option lists, in odometer order (the
// last list varies fastest), stopping at eight combinations. Start with
// index 0 and two empty lists.
void expand_phrase_combinations(const std::vector<std::vector<std::string>>& options,
                                std::size_t index, std::vector<std::string>& current,
                                std::vector<std::vector<std::string>>& out);

}  // namespace vanterol_core::decoder
