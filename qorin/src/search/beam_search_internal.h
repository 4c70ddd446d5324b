// Pieces shared by the constrained and the exploratory search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/qorin/search/beam_search.h"

namespace vanterol_qorin::search::detail {

// The logits of one step and the normaliser of each row.
struct StepScores {
  std::vector<float> logits;  // rows × width
  std::size_t width = 0;
  std::vector<float> lse;

  // (beam score + logit) - lse, in that order.
  float extend(std::size_t row, float beam_score, std::uint32_t token) const {
    return (beam_score + logits[row * width + token]) - lse[row];
  }
};

struct Candidate {
  std::size_t beam = 0;
  std::uint32_t token = 0;
  float score = 0.0f;
};

// Clears both caches and runs the encoder over the encoded span.
Result<void> start_phase(StepModel& model, std::string_view span);

// Feeds the newest token of each beam and normalises the rows.
Result<StepScores> decode_step(StepModel& model, std::span<const std::uint32_t> last_tokens);

// Puts the candidates a step can consume first, in rank order, and returns
// how many that is.
std::size_t rank_candidates(std::vector<Candidate>& candidates);

// The bytes of every token after the start token.
std::string token_bytes(std::span<const std::uint32_t> tokens);

// Indices of `finished`, best normalised score first (ties keep list order).
std::vector<std::size_t> order_by_normalized_score(std::span<const Finished> finished);

}  // namespace vanterol_qorin::search::detail
