/*
 * Converts a legacy candidate into one that can stand as a phrase reading of the typed input, or
 * rejects it. A lone "." is judged against a fixed list of punctuation; other input needs a Khmer
 * character in the candidate.
 */
#include "vanterol/core/decoder/manager.h"

#include <algorithm>
#include <array>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder {

namespace {

constexpr std::array<std::string_view, 6> kPeriodReadings = {".", "!", "?", "\u17D4", "\u17D5",
                                                             "\u2026"};

bool has_khmer_letter(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = vanterol_support::decode_one(text, pos);
    if (!c) {
      // A failed decode moves one byte past where it began, so the loop advances even on malformed
      // text.
      pos = at + 1;
      continue;
    }
    if (vanterol_support::is_khmer_block(*c)) return true;
  }
  return false;
}

// The candidate with one segment covering the whole input.
void assign_one_segment_phrase(const DecodeCandidate& candidate, std::string_view input,
                               DecodeCandidate& out) {
  out.text = candidate.text;
  out.segments.resize(1);
  DecodeSegment& segment = out.segments.front();
  segment.input.assign(input);
  segment.output = candidate.text;
  segment.confidence_bps = 10000;
  out.confidence_bps = candidate.confidence_bps;
  out.similarity_bps = candidate.similarity_bps;
  out.from_model = candidate.from_model;
  out.lexicon_verified = candidate.lexicon_verified;
}

}  // namespace

bool phrase_candidate_from_legacy(const DecodeCandidate& candidate, std::string_view input,
                                  DecodeCandidate& out) {
  if (input == ".") {
    const bool period = std::find(kPeriodReadings.begin(), kPeriodReadings.end(),
                                  candidate.text) != kPeriodReadings.end();
    // Segments the candidate already has are replaced by a single one that covers the period.
    if (period) assign_one_segment_phrase(candidate, input, out);
    return period;
  }
  // A candidate that merely echoes the input is no reading; on rejection out is left as it was.
  if (candidate.text == input || !has_khmer_letter(candidate.text)) return false;
  if (candidate.segments.empty()) {
    assign_one_segment_phrase(candidate, input, out);
  } else {
    out = candidate;
  }
  return true;
}

}  // namespace vanterol_core::decoder
