/*
 * Decodes by lexicon lookup. When the analysis offers a usable split, each chunk gets a few
 * options and their combinations become phrase candidates; suggestions for the whole input follow,
 * without texts already present. The phrases therefore stand first in the result, and a failure is
 * set only when both sources give nothing.
 */
#include "vanterol/core/decoder/legacy.h"

#include <algorithm>
#include <chrono>

namespace vanterol_core::decoder {

namespace {

constexpr std::size_t kOptionsPerChunk = 3;
constexpr std::size_t kChunkSuggestLimit = 15;

// Phrases are built for pieces the user separated, for two chunks, or for
// segmentations without chunks of three characters or fewer.
bool wants_phrases(const composer::ComposerAnalysis& analysis) {
  // Word chunks of lengths 4, 5, 4 qualify, 4, 3, 5 do not; as separated pieces both do.
  const auto& chunks = analysis.chunks;
  if (!analysis.complete || chunks.size() < 2) return false;
  const bool any_piece = std::any_of(chunks.begin(), chunks.end(), [](const auto& c) {
    return c.kind == composer::ComposerChunk::kPiece;
  });
  const bool none_short =
      std::none_of(chunks.begin(), chunks.end(), [](const auto& c) { return c.length() <= 3; });
  return any_piece || chunks.size() == 2 || none_short;
}

}  // namespace

void expand_phrase_combinations(const std::vector<std::vector<std::string>>& options,
                                std::size_t index, std::vector<std::string>& current,
                                std::vector<std::vector<std::string>>& out) {
  // Tested before each push, so `out` never grows past the limit.
  if (out.size() >= kMaxPhraseCombinations) return;
  if (index == options.size()) {
    out.push_back(current);
    return;
  }
  // Depth first, the last chunk varying fastest: {a, b} and {x, y} give ax, ay, bx, by. At the
  // limit, the combinations lost are those with later options for the early chunks.
  for (const auto& option : options[index]) {
    current.push_back(option);
    expand_phrase_combinations(options, index + 1, current, out);
    current.pop_back();
    if (out.size() >= kMaxPhraseCombinations) break;
  }
}

DecodeResult LegacyDecoder::decode(const DecodeRequest& request) const {
  const auto started = std::chrono::steady_clock::now();
  DecodeResult result;
  result.decoder = "legacy";
  const auto& analysis = request.analysis;

  if (wants_phrases(analysis)) {
    std::vector<std::vector<std::string>> options;
    options.reserve(analysis.chunks.size());
    for (const auto& chunk : analysis.chunks) {
      std::vector<std::string> list;
      for (auto target : data_->exact_targets(chunk.text)) {
        if (list.size() == kOptionsPerChunk) break;
        list.emplace_back(target);
      }
      // Suggestions stand in only for a chunk without an exact match; the two are never mixed.
      if (list.empty()) {
        list = data_->suggest_with_limit(chunk.text, request.history, kChunkSuggestLimit);
        if (list.size() > kOptionsPerChunk) list.resize(kOptionsPerChunk);
      }
      // Removes adjacent repeats only, and after the cut, so fewer than three options may remain.
      list.erase(std::unique(list.begin(), list.end()), list.end());
      if (list.empty()) {
        // A phrase needs every chunk, so one without options cancels them all.
        options.clear();
        break;
      }
      options.push_back(std::move(list));
    }
    // Expanding an empty list would yield one combination with no words, an empty candidate.
    if (!options.empty()) {
      std::vector<std::vector<std::string>> combinations;
      std::vector<std::string> current;
      expand_phrase_combinations(options, 0, current, combinations);
      result.candidates.reserve(combinations.size());
      for (const auto& combination : combinations) {
        DecodeCandidate c;
        c.confidence_bps = 10000;
        c.similarity_bps = 9200;
        c.lexicon_verified = true;
        // Options were added in chunk order, so index k names the same chunk in both lists.
        for (std::size_t k = 0; k < combination.size(); ++k) {
          c.text += combination[k];
          c.segments.push_back({analysis.chunks[k].text, combination[k], 10000});
        }
        result.candidates.push_back(std::move(c));
      }
    }
  }

  std::vector<std::string> texts = data_->suggest_with_limit(request.input, request.history, limit_);
  result.candidates.reserve(result.candidates.size() + texts.size());
  for (auto& text : texts) {
    // A phrase with the same text wins, because it carries the segments and confidence.
    const bool seen = std::any_of(result.candidates.begin(), result.candidates.end(),
                                  [&](const DecodeCandidate& c) { return c.text == text; });
    if (seen) continue;
    DecodeCandidate c;
    c.text = std::move(text);
    c.lexicon_verified = true;
    result.candidates.push_back(std::move(c));
  }

  if (result.candidates.empty()) result.failure = DecodeFailure::empty_result();
  result.elapsed_micros = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                            started)
          .count());
  return result;
}

}  // namespace vanterol_core::decoder
