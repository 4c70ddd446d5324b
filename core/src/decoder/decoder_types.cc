/*
 * Helpers for the decoder's types: mode names, a configuration copy with a bounded sampling rate,
 * and the texts of a result in candidate order.
 */
#include "vanterol/core/decoder/decoder_types.h"

#include <algorithm>

namespace vanterol_core::decoder {

std::string_view debug_name(DecoderMode mode) {
  switch (mode) {
    case DecoderMode::Legacy: return "Legacy";
    case DecoderMode::Shadow: return "Shadow";
    case DecoderMode::Wfst: return "Wfst";
    case DecoderMode::Hybrid: return "Hybrid";
  }
  // Reached only by a value that is none of the enumerators.
  return "Legacy";
}

DecoderConfig DecoderConfig::with_shadow_sample_bps(std::uint16_t bps) const {
  DecoderConfig copy = *this;
  // 12000 becomes 10000, 250 stays 250.
  copy.shadow_sample_bps = std::min<std::uint16_t>(bps, 10000);
  return copy;
}

std::vector<std::string> DecodeResult::visible_strings() const {
  std::vector<std::string> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(c.text);
  return out;
}

}  // namespace vanterol_core::decoder
