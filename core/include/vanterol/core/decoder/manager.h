// The decoders an engine holds, and the conversions its phrase list uses.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "vanterol/core/composer/composer_table.h"
#include "vanterol/core/decoder/legacy.h"
#include "vanterol/core/decoder/weighted_span/weighted_span.h"

namespace vanterol_core::decoder {

using SharedComposerTable = std::shared_ptr<const composer::ComposerTable>;

struct DecoderManager {
  SharedComposerTable composer;
  LegacyDecoder legacy;
  // Present exactly when the mode is not Legacy. Held by pointer: the
  // decoder guards its proposal cache with a mutex and does not move.
  std::unique_ptr<const weighted_span::WeightedSpanDecoder> weighted;
  DecoderConfig config;
};

// A legacy candidate as a phrase, written over `out` (its room reused):
// false, and `out` untouched, for an echo of the input or a text without
// Khmer letters; a candidate without segments becomes one segment covering
// the whole input. For the input "." only punctuation readings pass.
bool phrase_candidate_from_legacy(const DecodeCandidate& candidate, std::string_view input,
                                  DecodeCandidate& out);

}  // namespace vanterol_core::decoder
