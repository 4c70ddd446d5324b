// The shared vocabulary of the decoding layer: configuration, request, result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vanterol/core/composer/composer_analysis.h"

namespace vanterol_core::decoder {

// Word -> commit count, owned by the input session and read by every lookup.
using HistoryMap = std::unordered_map<std::string, std::uint64_t>;

enum class DecoderMode : std::uint8_t { Legacy = 0, Shadow = 1, Wfst = 2, Hybrid = 3 };

// "Legacy", "Shadow", "Wfst", "Hybrid": the names the shadow observer prints.
std::string_view debug_name(DecoderMode mode);

// Values of DecoderConfig::proposal_source.
namespace proposal_source {
inline constexpr std::uint8_t None = 0;
inline constexpr std::uint8_t StaticTest = 1;
inline constexpr std::uint8_t Registered = 2;
}  // namespace proposal_source

struct DecoderConfig {
  std::size_t max_candidates = 10;
  std::size_t legacy_limit = 15;
  std::size_t time_budget_ms = 60000;
  std::size_t max_span_chars = 10;
  std::size_t max_ends_per_start = 10;
  std::size_t candidates_per_span = 24;
  std::size_t reranked_per_span = 4;
  std::size_t beam_width = 6;
  std::int32_t span_weight = 1;
  std::int32_t segmentation_weight = 1;
  std::int32_t language_model_weight = 1;
  std::int32_t tag_weight = 1;
  std::int32_t history_weight = 1;
  std::uint16_t shadow_sample_bps = 10000;
  std::uint16_t min_confidence_bps = 6500;
  DecoderMode mode = DecoderMode::Legacy;
  std::uint8_t proposal_source = proposal_source::None;
  bool shadow_logging = false;
  bool enforce_time_budget = false;

  // The same record with the sampling rate capped at 10000 basis points.
  DecoderConfig with_shadow_sample_bps(std::uint16_t bps) const;

  friend bool operator==(const DecoderConfig&, const DecoderConfig&) = default;
};

// Borrowed from the caller for one decode.
struct DecodeRequest {
  std::string_view input;
  const HistoryMap& history;
  const composer::ComposerAnalysis& analysis;
};

struct DecodeSegment {
  std::string input;
  std::string output;
  std::uint16_t confidence_bps = 10000;

  friend bool operator==(const DecodeSegment&, const DecodeSegment&) = default;
};

struct DecodeCandidate {
  std::string text;
  std::vector<DecodeSegment> segments;
  std::optional<std::uint16_t> confidence_bps;
  std::optional<std::uint16_t> similarity_bps;
  bool from_model = false;
  bool lexicon_verified = false;

  friend bool operator==(const DecodeCandidate&, const DecodeCandidate&) = default;
};

struct DecodeFailure {
  enum class Kind : std::uint8_t { EmptyResult, Error, LowConfidence, Timeout, Unavailable };

  Kind kind = Kind::EmptyResult;
  std::string message;  // only for Error

  static DecodeFailure empty_result() { return {Kind::EmptyResult, {}}; }
  static DecodeFailure error(std::string message) { return {Kind::Error, std::move(message)}; }
  static DecodeFailure low_confidence() { return {Kind::LowConfidence, {}}; }
  static DecodeFailure timeout() { return {Kind::Timeout, {}}; }
  static DecodeFailure unavailable() { return {Kind::Unavailable, {}}; }

  friend bool operator==(const DecodeFailure&, const DecodeFailure&) = default;
};

struct DecodeResult {
  std::vector<DecodeCandidate> candidates;
  std::optional<DecodeFailure> failure;
  std::string_view decoder;  // "legacy", "weighted_span" or "hybrid"; static text
  std::uint64_t elapsed_micros = 0;

  // The text of every candidate, in order.
  std::vector<std::string> visible_strings() const;

  friend bool operator==(const DecodeResult&, const DecodeResult&) = default;
};

}  // namespace vanterol_core::decoder
