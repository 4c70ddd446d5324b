/*
 * Runs the beam search that is held to the vocabulary, and supplies the helpers that the
 * exploratory search shares. A search encodes the span once, then repeats a cycle: decode the
 * newest token of each beam, score the possible extensions, rank them, keep the best as new beams
 * and reorder the model's caches to match. Hypotheses that reach EOS move to a finished list,
 * which is sorted by normalised score at the end. Floats are ranked by total order, so even NaN
 * has a fixed place.
 */
#include "vanterol/qorin/search/beam_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "beam_search_internal.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_qorin::search {
namespace detail {
namespace {

// Integers that order like the IEEE total order of the floats they come from:
// negative values have every bit but the sign flipped.
std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // The shift gives all ones for a negative float and zero for a positive one, so just negatives
  // are flipped. -1.0f (0xBF800000) becomes 0xC07FFFFF and -2.0f (0xC0000000) becomes 0xBFFFFFFF,
  // which as signed integers puts -1 above -2.
  return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

bool candidate_before(const Candidate& a, const Candidate& b) {
  const std::int32_t ka = total_order_key(a.score);
  const std::int32_t kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  // Equal scores fall back to token and then beam. A step offers a token at most once per beam, so
  // no two candidates tie fully and the unstable partial sort still gives a repeatable order.
  if (a.token != b.token) return a.token < b.token;
  return a.beam < b.beam;
}

std::string shape_text(const std::vector<std::size_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

}  // namespace

Result<void> start_phase(StepModel& model, std::string_view span) {
  // Must come before encoding, or cached state from the previous span would leak into this one.
  model.clear();
  const std::vector<std::uint32_t> ids = encode_input(span);
  return model.encode(ids);
}

Result<StepScores> decode_step(StepModel& model, std::span<const std::uint32_t> last_tokens) {
  auto logits = model.decode(last_tokens);
  if (!logits) return tl::unexpected<Error>(std::move(logits.error()));
  if (logits->shape.empty()) return fail("logits have no vocab dimension");
  const std::size_t rows = last_tokens.size();
  StepScores out;
  out.width = logits->shape.back();
  // 64-bit products: a shape from a broken model must not wrap around.
  const std::uint64_t want = std::uint64_t{rows} * out.width;
  // Guarantees one full row per beam, which the row arithmetic below and in extend() depends on.
  if (logits->values.size() != want) {
    return fail("logits of shape " + shape_text(logits->shape) + " do not hold " +
                std::to_string(rows) + " rows");
  }
  // extend() indexes rows by byte token id without a bounds check, so a row too narrow for the
  // last one is refused here.
  if (out.width <= kLastByteToken) {
    return fail("logits rows of " + std::to_string(out.width) + " entries miss byte token ids");
  }
  out.logits = std::move(logits->values);
  out.lse.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    out.lse.push_back(
        log_sum_exp(std::span<const float>(out.logits).subspan(r * out.width, out.width)));
  }
  return out;
}

std::size_t rank_candidates(std::vector<Candidate>& candidates) {
  // A step walks until it has kBeamWidth new beams; it meets at most one EOS
  // per beam on the way, so only that many leading candidates are ever read.
  const std::size_t needed = std::min(candidates.size(), 2 * kBeamWidth);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(needed),
                    candidates.end(), candidate_before);
  return needed;
}

// Undoes the byte-to-token mapping. Tokens after the first must be byte tokens, which holds for
// finished hypotheses because they are stored without EOS.
std::string token_bytes(std::span<const std::uint32_t> tokens) {
  std::string bytes;
  if (tokens.empty()) return bytes;
  bytes.reserve(tokens.size() - 1);
  for (const std::uint32_t t : tokens.subspan(1)) {
    bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(t - kByteTokenOffset)));
  }
  return bytes;
}

std::vector<std::size_t> order_by_normalized_score(std::span<const Finished> finished) {
  std::vector<std::size_t> order(finished.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return ranks_above(finished[a].normalized_score(), finished[b].normalized_score());
  });
  return order;
}

}  // namespace detail

using namespace detail;

// The model reads bytes, so each UTF-8 byte of the prefixed, lowercased span becomes one token,
// with EOS at the end. The span "Ka" becomes "2km: ka", which is 7 bytes and so 8 ids.
std::vector<std::uint32_t> encode_input(std::string_view span) {
  const std::string text = "2km: " + vanterol_support::lowercase_full(span);
  std::vector<std::uint32_t> ids;
  ids.reserve(text.size() + 1);
  for (const char c : text) ids.push_back(std::uint32_t{static_cast<std::uint8_t>(c)} + kByteTokenOffset);
  ids.push_back(kEosToken);
  return ids;
}

bool ranks_above(float a, float b) { return total_order_key(a) > total_order_key(b); }

// Subtracting the maximum first keeps every exponential at 1 or below, so large logits do not
// overflow: for {1000, 1000} the sum is 2 and the result 1000 + 0.693. A NaN is passed over for
// the maximum but still makes the result NaN.
float log_sum_exp(std::span<const float> row) {
  float m = -std::numeric_limits<float>::infinity();
  for (const float x : row) {
    if (!std::isnan(x) && x > m) m = x;
  }
  float s = 0.0f;
  for (const float x : row) s += std::exp(x - m);
  return m + std::log(s);
}

namespace {

// An unfinished hypothesis: its tokens including the start token, its summed log-probability, and
// the vocabulary node that its bytes lead to. Tokens and node must advance together.
struct Beam {
  std::vector<std::uint32_t> tokens;
  float score = 0.0f;
  std::uint32_t node = Vocab::kRoot;
};

// Appends `f`; a sixth entry pushes out the lowest normalised score (the
// front-most of equal lowest, so an older entry leaves before a newcomer that
// ties it), and the last entry fills its place.
void keep_finished(std::vector<Finished>& list, Finished f) {
  list.push_back(std::move(f));
  if (list.size() <= kMaxFinished) return;
  std::size_t lowest = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (ranks_above(list[lowest].normalized_score(), list[i].normalized_score())) lowest = i;
  }
  if (lowest != list.size() - 1) list[lowest] = std::move(list.back());
  list.pop_back();
}

std::vector<std::uint32_t> last_tokens_of(const std::vector<Beam>& beams) {
  std::vector<std::uint32_t> last;
  last.reserve(beams.size());
  for (const Beam& b : beams) last.push_back(b.tokens.back());
  return last;
}

}  // namespace

// Beams grow along vocabulary edges and may end just at word ends, so each finished hypothesis
// spells a vocabulary word.
Result<std::vector<ScoredWord>> Model::constrained(std::string_view span) {
  if (auto started = start_phase(step_, span); !started) {
    return tl::unexpected<Error>(std::move(started.error()));
  }
  std::vector<Beam> beams{Beam{{kDecoderStartToken}, 0.0f, Vocab::kRoot}};
  std::vector<Finished> finished;
  std::vector<Candidate> candidates;

  // Beams gain one token per step and so share one length, which lets the front one speak for all.
  // The loop leaves before beams can be empty here. Beams still open at the limit are dropped.
  while (beams.front().tokens.size() < kMaxTokens) {
    auto scores = decode_step(step_, last_tokens_of(beams));
    if (!scores) return tl::unexpected<Error>(std::move(scores.error()));

    candidates.clear();
    for (std::size_t i = 0; i < beams.size(); ++i) {
      const Beam& beam = beams[i];
      auto flags = vocab_.node_flags(beam.node);
      if (!flags) return tl::unexpected<Error>(std::move(flags.error()));
      if (*flags & Vocab::kWordEnd) {
        candidates.push_back({i, kEosToken, scores->extend(i, beam.score, kEosToken)});
      }
      auto range = vocab_.edge_range(beam.node);
      if (!range) return tl::unexpected<Error>(std::move(range.error()));
      for (std::uint64_t j = range->first; j < range->end; ++j) {
        auto edge = vocab_.edge(j);
        if (!edge) return tl::unexpected<Error>(std::move(edge.error()));
        const std::uint32_t token = std::uint32_t{edge->label} + kByteTokenOffset;
        candidates.push_back({i, token, scores->extend(i, beam.score, token)});
      }
    }
    const std::size_t ranked = rank_candidates(candidates);
    // Taken over all candidates of the step, EOS included. With none at all it is minus infinity.
    const float best =
        candidates.empty() ? -std::numeric_limits<float>::infinity() : candidates.front().score;
    const std::size_t step_length = beams.front().tokens.size();

    std::vector<Beam> next;
    std::vector<std::uint32_t> parents;
    for (std::size_t rank = 0; rank < ranked && next.size() < kBeamWidth; ++rank) {
      const Candidate& c = candidates[rank];
      const Beam& parent = beams[c.beam];
      if (c.token == kEosToken) {
        // An EOS counts just among the top kBeamWidth candidates; one ranked lower is skipped and
        // takes no beam slot. The stored length includes the start token but not EOS, so a
        // three-byte word has length 4.
        if (rank < kBeamWidth) {
          keep_finished(finished, Finished{parent.tokens, parent.tokens.size(), c.score});
        }
        continue;
      }
      auto child = vocab_.child(parent.node, static_cast<std::uint8_t>(c.token - kByteTokenOffset));
      if (!child) return tl::unexpected<Error>(std::move(child.error()));
      if (!*child) return fail("packed vocab expansion edge disappeared");
      Beam beam{parent.tokens, c.score, **child};
      beam.tokens.push_back(c.token);
      next.push_back(std::move(beam));
      parents.push_back(static_cast<std::uint32_t>(c.beam));
    }
    if (!next.empty()) {
      // Row k of the caches must belong to next[k] before the next decode. Parents {0, 0, 2} mean
      // that the first two new beams both continue old row 0. With no new beams there is no
      // further decode, so this is skipped.
      if (auto reordered = step_.reorder(parents); !reordered) {
        return tl::unexpected<Error>(std::move(reordered.error()));
      }
    }
    beams = std::move(next);

    if (finished.size() == kMaxFinished) {
      float lowest = std::numeric_limits<float>::infinity();
      for (const Finished& f : finished) lowest = std::min(lowest, f.normalized_score());
      // Stops once the weakest finished score is at least the step's best candidate, normalised by
      // the current length. A best of -6 at length 3 gives -2, so a weakest score of -1.8 ends the
      // search and -2.1 does not.
      if (lowest >= best / static_cast<float>(step_length)) break;
    }
    if (beams.empty()) break;
  }

  std::vector<ScoredWord> out;
  for (const std::size_t i : order_by_normalized_score(finished)) {
    if (out.size() == kMaxFinished) break;
    out.push_back({vanterol_support::decode_lossy(token_bytes(finished[i].tokens)),
                   finished[i].normalized_score()});
  }
  return out;
}

}  // namespace vanterol_qorin::search
