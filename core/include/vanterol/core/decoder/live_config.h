// The decoder settings of a front end's two engines (the live engine and the
// visible refiner), and the environment variables that choose among them.
// Every front end and tool that builds engines "as the input method does"
// takes its settings from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vanterol/core/decoder/decoder_types.h"

namespace vanterol_core::decoder {

inline constexpr const char* kDecoderModeVariable = "VANTEROL_DECODER_MODE";
inline constexpr const char* kSpanProposalsVariable = "VANTEROL_SPAN_PROPOSALS";

// The variable's value, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> environment_text(const char* name);

// Exact, case-sensitive names; anything else (or nothing) is Shadow.
DecoderMode decoder_mode_from(std::optional<std::string_view> value);

// True when the value asks for span proposals ("model" or "static-test").
bool span_proposals_active(std::optional<std::string_view> value);

// The live engine's settings for the given variable values.
DecoderConfig live_decoder_config(std::optional<std::string_view> decoder_mode,
                                  std::optional<std::string_view> span_proposals);

// The live engine's settings, reading both variables now.
DecoderConfig live_decoder_config_from_environment();

// The visible refiner's settings: hybrid, with the static test provider
// ("static-test", 250 ms), the registered provider ("model", 2000 ms) or none.
DecoderConfig visible_refiner_decoder_config(std::optional<std::string_view> span_proposals);

}  // namespace vanterol_core::decoder
