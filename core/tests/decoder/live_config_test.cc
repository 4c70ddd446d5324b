/*
 * Checks how decoder settings follow from two environment variables, one for the mode and one for
 * the source of span proposals. Most cases pass the values in directly as optional text, where no
 * value means an unset variable; the last test goes through the real environment. The live engine
 * and the refiner share their settings except for mode, proposal source and time budget.
 */
#include "vanterol/core/decoder/live_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vanterol_core::decoder {
namespace {

namespace source = proposal_source;

// Matching is exact, so a capital letter or a space at either end turns a known name into an
// unknown one. Unknown, empty and unset values all give Shadow.
TEST(DecoderModeVariable, ExactNamesElseShadow) {
  struct Case {
    std::optional<std::string_view> value;
    DecoderMode mode;
  };
  const Case cases[] = {
      {"legacy", DecoderMode::Legacy},      {"wfst", DecoderMode::Wfst},
      {"weighted-span", DecoderMode::Wfst}, {"weighted_span", DecoderMode::Wfst},
      {"hybrid", DecoderMode::Hybrid},      {"shadow", DecoderMode::Shadow},
      {"Hybrid", DecoderMode::Shadow},      {" legacy", DecoderMode::Shadow},
      {"legacy ", DecoderMode::Shadow},     {"", DecoderMode::Shadow},
      {std::nullopt, DecoderMode::Shadow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder_mode_from(c.value), c.mode) << (c.value ? *c.value : "(unset)");
  }
}

TEST(DecoderConfigs, LiveAndRefinerSettings) {
  const DecoderConfig live = live_decoder_config("wfst", std::nullopt);
  EXPECT_EQ(live.max_candidates, 20u);
  EXPECT_EQ(live.legacy_limit, 20u);
  EXPECT_EQ(live.time_budget_ms, 75u);
  EXPECT_EQ(live.max_span_chars, 6u);
  EXPECT_EQ(live.max_ends_per_start, 4u);
  EXPECT_EQ(live.candidates_per_span, 8u);
  EXPECT_EQ(live.reranked_per_span, 2u);
  EXPECT_EQ(live.beam_width, 2u);
  EXPECT_EQ(live.span_weight, 1);
  EXPECT_EQ(live.segmentation_weight, 1);
  EXPECT_EQ(live.language_model_weight, 0);
  EXPECT_EQ(live.tag_weight, 1);
  EXPECT_EQ(live.history_weight, 1);
  EXPECT_EQ(live.shadow_sample_bps, 10000);
  EXPECT_EQ(live.min_confidence_bps, 6500);
  EXPECT_EQ(live.mode, DecoderMode::Wfst);
  EXPECT_EQ(live.proposal_source, source::None);
  EXPECT_FALSE(live.shadow_logging);
  EXPECT_TRUE(live.enforce_time_budget);

  struct Case {
    std::optional<std::string_view> proposals;
    std::uint8_t live_source, refiner_source;
    std::size_t refiner_budget;
  };
  const Case cases[] = {
      {std::nullopt, source::None, source::None, 250},
      {"static-test", source::StaticTest, source::StaticTest, 250},
      {"model", source::None, source::Registered, 2000},  // the live engine never asks the model
      {"Model", source::None, source::None, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposals ? *c.proposals : "(unset)");
    // The mode is left unset here, as the proposal source does not depend on it.
    EXPECT_EQ(live_decoder_config(std::nullopt, c.proposals).proposal_source, c.live_source);
    const DecoderConfig refiner = visible_refiner_decoder_config(c.proposals);
    // "model" is the one value that gives the refiner the registered provider, and with it 2000 ms
    // instead of 250.
    EXPECT_EQ(refiner.proposal_source, c.refiner_source);
    EXPECT_EQ(refiner.time_budget_ms, c.refiner_budget);
    EXPECT_EQ(refiner.mode, DecoderMode::Hybrid);
    // Everything else matches the live engine.
    DecoderConfig same = refiner;
    // Levels the three settings that may differ and then compares the whole configs, so a
    // difference in another compared setting fails here without a check of its own.
    same.mode = live.mode;
    same.proposal_source = live.proposal_source;
    same.time_budget_ms = live.time_budget_ms;
    EXPECT_EQ(same, live);
  }
}

// These calls change the environment of the whole process. Each variable is therefore removed
// after use, and the mode is unset before the proposal source is tried.
TEST(DecoderConfigs, EnvironmentIsReadAsValidTextOnly) {
  setenv(kDecoderModeVariable, "legacy", 1);
  EXPECT_EQ(live_decoder_config_from_environment().mode, DecoderMode::Legacy);
  // The byte FF can't occur in UTF-8, so the value reads as absent and the mode falls back to
  // Shadow, just as for an unset variable.
  setenv(kDecoderModeVariable, "hybr\xFF", 1);
  EXPECT_FALSE(environment_text(kDecoderModeVariable));
  EXPECT_EQ(live_decoder_config_from_environment().mode, DecoderMode::Shadow);
  unsetenv(kDecoderModeVariable);
  EXPECT_EQ(live_decoder_config_from_environment().mode, DecoderMode::Shadow);
  setenv(kSpanProposalsVariable, "static-test", 1);
  EXPECT_EQ(live_decoder_config_from_environment().proposal_source, source::StaticTest);
  unsetenv(kSpanProposalsVariable);
}

}  // namespace
}  // namespace vanterol_core::decoder
