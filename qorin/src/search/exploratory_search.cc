// The exploratory search, its reduction to Khmer words and the merge.
#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "beam_search_internal.h"
#include "vanterol/qorin/search/beam_search.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_qorin::search {

using namespace detail;

namespace {

// Like the constrained search's beam but without a vocabulary node, since any byte may follow any
// other here.
struct ExploratoryBeam {
  std::vector<std::uint32_t> tokens;
  float score = 0.0f;
};

}  // namespace

// Follows the same decode, rank and reorder cycle as the constrained search, but offers each beam
// all byte tokens instead of vocabulary edges. It can therefore spell words that the vocabulary
// lacks, and also byte strings that are not text, which top_khmer_words filters out.
Result<std::vector<Finished>> Model::exploratory_hypotheses(std::string_view span) {
  if (auto started = start_phase(step_, span); !started) {
    return tl::unexpected<Error>(std::move(started.error()));
  }
  std::vector<ExploratoryBeam> beams{ExploratoryBeam{{kDecoderStartToken}, 0.0f}};
  // Never pruned: every accepted EOS stays, so the word reduction can reach
  // past hypotheses that are not Khmer.
  std::vector<Finished> finished;
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> last;

  while (beams.front().tokens.size() < kMaxTokens) {
    last.clear();
    for (const ExploratoryBeam& b : beams) last.push_back(b.tokens.back());
    auto scores = decode_step(step_, last);
    if (!scores) return tl::unexpected<Error>(std::move(scores.error()));

    candidates.clear();
    for (std::size_t i = 0; i < beams.size(); ++i) {
      const ExploratoryBeam& beam = beams[i];
      // No EOS before the first byte: an empty word is never proposed.
      if (beam.tokens.size() > 1) {
        candidates.push_back({i, kEosToken, scores->extend(i, beam.score, kEosToken)});
      }
      for (std::uint32_t t = kByteTokenOffset; t <= kLastByteToken; ++t) {
        candidates.push_back({i, t, scores->extend(i, beam.score, t)});
      }
    }
    const std::size_t ranked = rank_candidates(candidates);
    const float best = candidates.front().score;  // every beam offers 256 bytes
    const std::size_t step_length = beams.front().tokens.size();

    std::vector<ExploratoryBeam> next;
    std::vector<std::uint32_t> parents;
    for (std::size_t rank = 0; rank < ranked && next.size() < kBeamWidth; ++rank) {
      const Candidate& c = candidates[rank];
      const ExploratoryBeam& parent = beams[c.beam];
      if (c.token == kEosToken) {
        // As in the constrained search, an EOS ranked below the beam width is passed over without
        // using a beam slot.
        if (rank < kBeamWidth) finished.push_back({parent.tokens, parent.tokens.size(), c.score});
        continue;
      }
      ExploratoryBeam beam{parent.tokens, c.score};
      beam.tokens.push_back(c.token);
      next.push_back(std::move(beam));
      parents.push_back(static_cast<std::uint32_t>(c.beam));
    }
    if (!next.empty()) {
      // Moves the cached rows to their new beams; without it the next step would extend a
      // hypothesis with another one's history.
      if (auto reordered = step_.reorder(parents); !reordered) {
        return tl::unexpected<Error>(std::move(reordered.error()));
      }
    }
    beams = std::move(next);

    const std::vector<ScoredWord> words = top_khmer_words(finished);
    // Counts usable Khmer words and not raw hypotheses, so finished junk cannot end the search
    // early. With a best of -8 at length 4, which is -2, a last word at -1.9 stops the search and
    // one at -2.1 lets it go on.
    if (words.size() == kMaxKhmerWords &&
        best / static_cast<float>(step_length) <= words.back().score) {
      break;
    }
    if (beams.empty()) break;
  }
  return finished;
}

Result<std::vector<ScoredWord>> Model::exploratory(std::string_view span) {
  auto finished = exploratory_hypotheses(span);
  if (!finished) return tl::unexpected<Error>(std::move(finished.error()));
  return top_khmer_words(*finished);
}

// Walks the hypotheses from best to worst, so the result is sorted by score and stops at
// kMaxKhmerWords entries.
std::vector<ScoredWord> top_khmer_words(std::span<const Finished> finished) {
  std::vector<ScoredWord> words;
  for (const std::size_t i : order_by_normalized_score(finished)) {
    std::string text = token_bytes(finished[i].tokens);
    // Tokens are single bytes, while a Khmer character takes three in UTF-8, so a hypothesis may
    // end in the middle of one. Strict decoding rejects it instead of patching it.
    const std::optional<std::u32string> chars = vanterol_support::decode_utf8(text);
    if (!chars || chars->empty()) continue;
    // A single character outside the Khmer block discards the whole hypothesis.
    if (!std::all_of(chars->begin(), chars->end(), vanterol_support::is_khmer_block)) continue;
    const bool seen = std::any_of(words.begin(), words.end(),
                                  [&](const ScoredWord& w) { return w.text == text; });
    // The copy met first has the better score, so later duplicates can be dropped.
    if (seen) continue;
    words.push_back({std::move(text), finished[i].normalized_score()});
    if (words.size() == kMaxKhmerWords) break;
  }
  return words;
}

// Keeps the constrained list and its order, then appends at most one new word. With constrained
// {A, B} and words {B, C, D}, where just A and B are in the vocabulary, the result is {A, B, C}.
// Scores are not compared, so the appended word stays last even if it scores higher.
std::vector<ScoredWord> merge_exploratory(std::span<const ScoredWord> constrained,
                                          std::span<const ScoredWord> words, const Vocab& vocab) {
  std::vector<ScoredWord> merged(constrained.begin(), constrained.end());
  for (const ScoredWord& w : words) {
    // A vocabulary word is left to the constrained search: if that did not return it, it is not
    // added here either.
    if (vocab.is_complete_word(std::string_view(w.text))) continue;
    const bool listed = std::any_of(merged.begin(), merged.end(),
                                    [&](const ScoredWord& m) { return m.text == w.text; });
    if (listed) continue;
    merged.push_back(w);
    break;  // at most one word the vocabulary does not know
  }
  return merged;
}

}  // namespace vanterol_qorin::search
