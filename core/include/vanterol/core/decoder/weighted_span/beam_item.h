// Segmentation hypotheses of the weighted span decoder and their order.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/core/decoder/weighted_span/span_scoring.h"

namespace vanterol_core::decoder::weighted_span {

// One partial or complete segmentation of the input: the chosen spans in
// input order and five score parts that the configuration weights.
struct BeamItem {
  std::vector<SpanCandidate> spans;
  std::vector<std::string> keys;     // canonical roman of each span
  std::vector<std::string> outputs;  // Khmer text of each span
  std::vector<std::optional<std::string>> last_tags;
  std::size_t end = 0;  // input char position reached
  std::int32_t span_score = 0;
  std::int32_t segmentation_score = 0;
  std::int32_t language_model_score = 0;
  std::int32_t tag_score = 0;
  std::int32_t history_score = 0;

  // The outputs joined without separator.
  std::string text() const;

  friend bool operator==(const BeamItem&, const BeamItem&) = default;
};

// The weighted sum of the five parts, in wrapping 32-bit arithmetic.
std::int32_t weighted_score(const BeamItem& item, const DecoderConfig& config);

// less means `a` comes first: higher weighted score, fewer spans, further
// end, more output chars, smaller whole text, smaller key list.
std::weak_ordering compare_beam_items(const BeamItem& a, const BeamItem& b,
                                      const DecoderConfig& config);

}  // namespace vanterol_core::decoder::weighted_span
