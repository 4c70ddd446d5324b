#include "vanterol/core/decoder/manager.h"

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
      pos = at + 1;
      continue;
    }
    if (vanterol_support::is_khmer_block(*c)) return true;
  }
  return false;
}

}  // namespace

DecodeCandidate one_segment_phrase_candidate(const DecodeCandidate& candidate,
                                             std::string_view input) {
  DecodeCandidate phrase;
  phrase.text = candidate.text;
  // Built in place: a braced list would copy the segment's texts once more.
  phrase.segments.reserve(1);
  phrase.segments.push_back(DecodeSegment{std::string(input), candidate.text, 10000});
  phrase.confidence_bps = candidate.confidence_bps;
  phrase.similarity_bps = candidate.similarity_bps;
  phrase.from_model = candidate.from_model;
  phrase.lexicon_verified = candidate.lexicon_verified;
  return phrase;
}

std::optional<DecodeCandidate> phrase_candidate_from_legacy(const DecodeCandidate& candidate,
                                                            std::string_view input) {
  if (input == ".") {
    for (auto reading : kPeriodReadings) {
      if (candidate.text == reading) return one_segment_phrase_candidate(candidate, input);
    }
    return std::nullopt;
  }
  if (candidate.text == input || !has_khmer_letter(candidate.text)) return std::nullopt;
  if (candidate.segments.empty()) return one_segment_phrase_candidate(candidate, input);
  return candidate;
}

}  // namespace vanterol_core::decoder
