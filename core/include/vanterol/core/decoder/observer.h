// Compares what the legacy and the weighted span decoder made of one input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/composer/composer_analysis.h"
#include "vanterol/core/decoder/decoder_types.h"

namespace vanterol_core::decoder::observer {

enum class ShadowComparison : std::uint8_t {
  Top1Match = 0,
  SameSetDifferentOrder = 1,
  LegacyTopFoundInWfst = 2,
  WfstTopFoundInLegacy = 3,
  WfstEmpty = 4,
  WfstFailed = 5,
  WfstUnavailable = 6,
  OutputMismatch = 7,
};

// "top1_match", "same_set_different_order", ... : the printed names.
std::string_view comparison_name(ShadowComparison comparison);

struct ShadowObservation {
  DecoderMode mode = DecoderMode::Legacy;
  std::string input;
  ShadowComparison comparison = ShadowComparison::WfstUnavailable;
  std::vector<std::string> composer_chunks;
  std::vector<std::string> stretch_chunks;
  std::string composer_rest;
  bool composer_complete = false;
  bool weighted_split = false;
  std::vector<std::string> weighted_segment_previews;
  std::uint64_t legacy_elapsed_micros = 0;
  std::optional<std::uint64_t> weighted_elapsed_micros;
  std::optional<std::string> legacy_failure;
  std::optional<std::string> weighted_failure;
  std::optional<std::string> legacy_top;
  std::optional<std::string> weighted_top;
  bool legacy_top_in_weighted = false;
  bool weighted_top_in_legacy = false;
  std::vector<std::string> legacy_candidates;
  std::vector<std::string> weighted_candidates;
  std::vector<DecodeSegment> weighted_segments;  // not printed

  // The 19 printed fields joined by tabs, without a line end.
  std::string to_tsv_row() const;

  friend bool operator==(const ShadowObservation&, const ShadowObservation&) = default;
};

struct ShadowSummary {
  std::uint64_t total = 0;
  std::uint64_t top1_match = 0;
  std::uint64_t same_set_different_order = 0;
  std::uint64_t legacy_top_found_in_wfst = 0;
  std::uint64_t wfst_top_found_in_legacy = 0;
  std::uint64_t wfst_empty = 0;
  std::uint64_t wfst_failed = 0;
  std::uint64_t wfst_unavailable = 0;
  std::uint64_t output_mismatch = 0;

  // Nine "summary.<name>=<value>" lines, each with its line end.
  std::string format_report() const;
};

ShadowObservation build_shadow_observation(DecoderMode mode, std::string_view input,
                                           const composer::ComposerAnalysis& analysis,
                                           const DecodeResult& legacy,
                                           const DecodeResult* weighted);

std::string format_failure(const DecodeFailure& failure);
// Tabs, line feeds and carriage returns become spaces.
std::string sanitize_field(std::string_view text);
// Texts of the first min(5, count) candidates.
std::vector<std::string> top_candidates(const std::vector<DecodeCandidate>& candidates);

}  // namespace vanterol_core::decoder::observer
