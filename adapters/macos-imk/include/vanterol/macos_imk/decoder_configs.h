// The decoder settings of the adapter's two engines, and the environment
// variables that choose among them (shared with the engine tools).
#pragma once

#include "vanterol/core/decoder/live_config.h"

namespace vanterol_macos_imk {

using vanterol_core::decoder::DecoderConfig;
using vanterol_core::decoder::DecoderMode;

using vanterol_core::decoder::decoder_mode_from;
using vanterol_core::decoder::environment_text;
using vanterol_core::decoder::kDecoderModeVariable;
using vanterol_core::decoder::kSpanProposalsVariable;
using vanterol_core::decoder::live_decoder_config;
using vanterol_core::decoder::span_proposals_active;
using vanterol_core::decoder::visible_refiner_decoder_config;

// The live engine's settings, reading both variables now.
inline DecoderConfig macos_live_decoder_config() {
  return vanterol_core::decoder::live_decoder_config_from_environment();
}

}  // namespace vanterol_macos_imk
