// Segmentation hypotheses of the weighted span decoder and their order.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/core/decoder/weighted_span/span_scoring.h"

namespace vanterol_core::decoder::weighted_span {

// One partial or complete segmentation of the input: the chosen spans in
// input order and five score parts that the configuration weights.
struct BeamItem {
  // Each span's canonical roman is the item's key there, its text the
  // item's output there.
  std::vector<SpanCandidate> spans;
  std::size_t end = 0;  // input char position reached
  std::int32_t span_score = 0;
  std::int32_t segmentation_score = 0;
  std::int32_t language_model_score = 0;
  std::int32_t tag_score = 0;
  std::int32_t history_score = 0;

  // The spans' texts joined without separator.
  std::string text() const;

  friend bool operator==(const BeamItem&, const BeamItem&) = default;
};

// The weighted sum of the five parts, in wrapping 32-bit arithmetic.
std::int32_t weighted_score(const BeamItem& item, const DecoderConfig& config);

// less means `a` comes first: higher weighted score, fewer spans, further
// end, more output chars, smaller whole text, smaller list of keys.
std::weak_ordering compare_beam_items(const BeamItem& a, const BeamItem& b,
                                      const DecoderConfig& config);

}  // namespace vanterol_core::decoder::weighted_span
