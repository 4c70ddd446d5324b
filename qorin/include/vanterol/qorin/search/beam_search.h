// The span proposer's two beam searches over a byte-level model.
//
// Token ids: 0 starts the decoder, 1 ends a sequence (EOS), byte b is b + 3.
// The constrained search may only follow the vocabulary trie, so everything it
// returns is a complete vocabulary word; the exploratory search is free over
// all 256 bytes and keeps only words of the main Khmer block. The merge adds at
// most one exploratory word that the vocabulary does not already hold.
//
// Hypotheses rank by their mean log-probability per generated token, EOS
// included. Scores are 32-bit floats and compare under the IEEE total order,
// so ranking is deterministic even with NaN or signed zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/qorin/error.h"
#include "vanterol/qorin/search/step_model.h"
#include "vanterol/qorin/formats/vocab.h"

namespace vanterol_qorin::search {

using formats::Vocab;

inline constexpr std::uint32_t kDecoderStartToken = 0;
inline constexpr std::uint32_t kEosToken = 1;
inline constexpr std::uint32_t kByteTokenOffset = 3;
// The widest id the searches emit (byte 255); logits rows must reach it.
inline constexpr std::uint32_t kLastByteToken = 255 + kByteTokenOffset;

inline constexpr std::size_t kBeamWidth = 5;
inline constexpr std::size_t kMaxFinished = 5;
// Ids per beam, the start token included.
inline constexpr std::size_t kMaxTokens = 48;
inline constexpr std::size_t kMaxKhmerWords = 5;

// "2km: " and the fully lower-cased span (final sigma included), as byte ids,
// then EOS.
std::vector<std::uint32_t> encode_input(std::string_view span);

// a ranks above b: a > b under the IEEE 754 total order (+NaN above +inf,
// +0 above -0, -NaN below -inf).
bool ranks_above(float a, float b);

// ln(sum(exp(row))) in 32-bit float: the maximum skips NaN, the sum runs in
// index order.
float log_sum_exp(std::span<const float> row);

// A hypothesis that chose EOS. `tokens` are the parent's ids (start token
// first, EOS not appended); `score` includes the log-probability of EOS.
struct Finished {
  std::vector<std::uint32_t> tokens;
  std::size_t length = 0;
  float score = 0.0f;

  float normalized_score() const { return score / static_cast<float>(length); }
};

struct ScoredWord {
  std::string text;
  float score = 0.0f;  // normalised

  friend bool operator==(const ScoredWord&, const ScoredWord&) = default;
};

// The two searches over one loaded model. Both borrow the model and the trie
// for the call; the decoder cache is the only state a call leaves behind, and
// the next phase clears it.
class Model {
 public:
  Model(StepModel& step, const Vocab& vocab) : step_(step), vocab_(vocab) {}

  // At most 5 vocabulary words, best first; invalid UTF-8 in a vocabulary word
  // comes back with U+FFFD.
  Result<std::vector<ScoredWord>> constrained(std::string_view span);

  // top_khmer_words of exploratory_hypotheses.
  Result<std::vector<ScoredWord>> exploratory(std::string_view span);
  // Every hypothesis the exploratory search finished, in the order found.
  Result<std::vector<Finished>> exploratory_hypotheses(std::string_view span);

 private:
  StepModel& step_;
  const Vocab& vocab_;
};

// At most 5 distinct, non-empty texts made only of U+1780-U+17FF, best
// normalised score first. Hypotheses that are not strict UTF-8 are skipped.
std::vector<ScoredWord> top_khmer_words(std::span<const Finished> finished);

// The constrained words, then the first exploratory word that is neither a
// complete vocabulary word nor already listed. Trie faults count as "not a
// vocabulary word".
std::vector<ScoredWord> merge_exploratory(std::span<const ScoredWord> constrained,
                                          std::span<const ScoredWord> words, const Vocab& vocab);

}  // namespace vanterol_qorin::search
