/*
 * Turns two optional text settings into complete decoder configurations. Both builders copy one
 * shared base and then override the mode, the proposal source and, for the refiner, the time
 * budget. Absent or unrecognised text is not an error: it falls back to shadow mode or to no
 * proposals.
 */
#include "vanterol/core/decoder/live_config.h"

#include <cstdlib>

#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder {

namespace source = proposal_source;

namespace {

// Every field is set here: the engines take nothing from the record's defaults.
DecoderConfig base_config() {
  DecoderConfig c;
  c.max_candidates = 20;
  c.legacy_limit = 20;
  c.time_budget_ms = 75;
  c.max_span_chars = 6;
  c.max_ends_per_start = 4;
  c.candidates_per_span = 8;
  c.reranked_per_span = 2;
  c.beam_width = 2;
  c.span_weight = 1;
  c.segmentation_weight = 1;
  c.language_model_weight = 0;
  c.tag_weight = 1;
  c.history_weight = 1;
  c.shadow_sample_bps = 10000;
  c.min_confidence_bps = 6500;
  c.mode = DecoderMode::Shadow;
  c.proposal_source = source::None;
  c.shadow_logging = false;
  // With the budget enforced, span retrieval may return on exact or alias key hits without running
  // the slower gram pass.
  c.enforce_time_budget = true;
  return c;
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  // Text that is not valid UTF-8 counts as unset, so the defaults of the config builders apply.
  if (value == nullptr || !vanterol_support::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

DecoderMode decoder_mode_from(std::optional<std::string_view> value) {
  if (!value) return DecoderMode::Shadow;
  if (*value == "legacy") return DecoderMode::Legacy;
  if (*value == "wfst" || *value == "weighted-span" || *value == "weighted_span") {
    return DecoderMode::Wfst;
  }
  if (*value == "hybrid") return DecoderMode::Hybrid;
  // Matching is case-sensitive, so "Hybrid" ends up here too.
  return DecoderMode::Shadow;
}

bool span_proposals_active(std::optional<std::string_view> value) {
  return value && (*value == "model" || *value == "static-test");
}

DecoderConfig live_decoder_config(std::optional<std::string_view> decoder_mode,
                                  std::optional<std::string_view> span_proposals) {
  DecoderConfig c = base_config();
  c.mode = decoder_mode_from(decoder_mode);
  // The live engine never asks the registered (model) provider: it must stay fast.
  c.proposal_source =
      span_proposals && *span_proposals == "static-test" ? source::StaticTest : source::None;
  return c;
}

DecoderConfig live_decoder_config_from_environment() {
  const auto mode = environment_text(kDecoderModeVariable);
  const auto proposals = environment_text(kSpanProposalsVariable);
  // The arguments are views into the two local strings, which live until the call returns; the
  // config keeps neither.
  return live_decoder_config(mode, proposals);
}

DecoderConfig visible_refiner_decoder_config(std::optional<std::string_view> span_proposals) {
  DecoderConfig c = base_config();
  c.mode = DecoderMode::Hybrid;
  c.time_budget_ms = 250;
  if (span_proposals && *span_proposals == "static-test") {
    c.proposal_source = source::StaticTest;
  } else if (span_proposals && *span_proposals == "model") {
    c.proposal_source = source::Registered;
    // Model proposals get 2000 ms instead of 250; static test proposals stay at 250.
    c.time_budget_ms = 2000;
  }
  return c;
}

}  // namespace vanterol_core::decoder
