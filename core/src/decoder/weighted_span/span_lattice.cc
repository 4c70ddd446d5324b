// The decoder record, the span lattice and provider proposals.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "span_text.h"
#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/support/utf8.h"
#include "weighted_span_internal.h"

namespace vanterol_core::decoder::weighted_span {

WeightedSpanDecoder::WeightedSpanDecoder(SharedLegacyData data, DecoderConfig config)
    : data_(std::move(data)), config_(config) {
  switch (config_.proposal_source) {
    case proposal_source::None:
      break;
    case proposal_source::StaticTest:
      provider_ = std::make_shared<const StaticTestSpanProposalProvider>();
      break;
    default:
      provider_ = registered_span_proposal_provider();
      break;
  }
  // The image's side index was checked against this very image when opened.
  if (data_->dictionary_image && data_->dictionary_image->side_index() &&
      data_->dictionary_image->side_index()->entry_count() == entry_count()) {
    side_ = &*data_->dictionary_image->side_index();
  } else {
    entry_rank_ = detail::build_entry_ranks(*data_, entry_count());
  }
  serial_ = detail::new_decoder_serial();
  prepare_thread();
}

void WeightedSpanDecoder::prepare_thread() const { detail::prepare_retrieval_scratch(entry_count()); }

bool WeightedSpanDecoder::over_budget(DecodeClock::time_point started) const {
  return Deadline(config_, started).over();
}

namespace {

using EndsByStart = std::map<std::size_t, std::set<std::size_t>>;

// Under the time budget, the ends of the long enough chunks of every chunk
// path by their start; an unsegmented chunk also ends one letter earlier
// (if over three letters) and one later.
EndsByStart chunk_path_ends(const composer::ComposerAnalysis& analysis, std::size_t n) {
  EndsByStart path_ends;
  for (const auto& path : analysis.chunk_paths) {
    for (const auto& chunk : path) {
      if (!detail::long_enough(chunk)) continue;
      auto& ends = path_ends[chunk.start];
      ends.insert(chunk.end);
      if (chunk.kind == composer::ComposerChunk::kUnsegmented) {
        if (chunk.end > chunk.start + 3) ends.insert(chunk.end - 1);
        if (chunk.end < n) ends.insert(chunk.end + 1);
      }
    }
  }
  return path_ends;
}

// The ends of the two-letter word chunks by their start.
EndsByStart word_pair_ends(const composer::ComposerAnalysis& analysis) {
  EndsByStart pair_ends;
  for (const auto& chunk : analysis.chunks) {
    if (chunk.kind == composer::ComposerChunk::kWord && chunk.end == chunk.start + 2) {
      pair_ends[chunk.start].insert(chunk.end);
    }
  }
  return pair_ends;
}

// Adds `from` to the position's readings, one per end and text, the higher
// score kept.
void merge_readings(std::vector<SpanCandidate>& selected, std::vector<SpanCandidate>& from) {
  for (SpanCandidate& c : from) {
    auto same = std::find_if(selected.begin(), selected.end(), [&](const SpanCandidate& k) {
      return k.end == c.end && k.text == c.text;
    });
    if (same == selected.end()) {
      selected.push_back(std::move(c));
    } else if (c.score > same->score) {
      *same = std::move(c);
    }
  }
}

// The span lengths read at position i with `room` letters before the next
// separator: the chunk paths' ends from there, else every length from the
// longest allowed down to three (at most max_ends_per_start of them); then
// the two-letter words and a short piece read whole.
std::vector<std::size_t> span_lengths_at(const DecoderConfig& config, std::size_t i,
                                         std::size_t room, const std::set<std::size_t>* path_ends,
                                         const std::set<std::size_t>* pair_ends, bool short_piece) {
  std::vector<std::size_t> lengths;
  if (path_ends != nullptr) {
    for (std::size_t e : *path_ends) {
      if (e > i && e - i <= room) lengths.push_back(e - i);
    }
  } else {
    const std::size_t j = std::min(room, config.max_span_chars);
    if (j >= 3) {
      const std::size_t cap = std::max<std::size_t>(config.max_ends_per_start, 1);
      for (std::size_t len = j; len >= 3 && lengths.size() < cap; --len) lengths.push_back(len);
    }
  }
  auto add_length = [&](std::size_t len) {
    if (std::find(lengths.begin(), lengths.end(), len) == lengths.end()) lengths.push_back(len);
  };
  if (pair_ends != nullptr) {
    for (std::size_t e : *pair_ends) {
      if (e > i && e - i <= room) add_length(e - i);
    }
  }
  if (short_piece) add_length(room);
  return lengths;
}

// The span lengths read at each position: none at a separator, nor where two
// letters or fewer remain and no chunk, word pair or piece asks for them;
// none past the input (a chunk end past it, from a broken analysis).
std::vector<std::vector<std::size_t>> lattice_lengths(const DecoderConfig& config,
                                                      const composer::ComposerAnalysis& analysis,
                                                      const std::u32string& chars) {
  const std::size_t n = chars.size();
  const EndsByStart path_ends =
      config.enforce_time_budget ? chunk_path_ends(analysis, n) : EndsByStart{};
  const EndsByStart pair_ends = word_pair_ends(analysis);
  // Spans stop before a separator; the beam steps over it. A piece shorter
  // than the fallback lengths is still read whole: the user set it apart.
  const std::vector<std::size_t> next_separator = detail::next_separators(chars);
  std::vector<std::vector<std::size_t>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t remaining = n - i;
    const std::size_t room = next_separator.empty() ? remaining : next_separator[i] - i;
    if (room == 0) continue;
    const bool short_piece =
        !next_separator.empty() && room < 3 && (i == 0 || detail::is_separator(chars[i - 1]));
    const auto path_it = path_ends.find(i);
    const auto pair_it = pair_ends.find(i);
    if (remaining <= 2 && path_it == path_ends.end() && pair_it == pair_ends.end() &&
        !short_piece)
      continue;
    out[i] = span_lengths_at(config, i, room,
                             path_it == path_ends.end() ? nullptr : &path_it->second,
                             pair_it == pair_ends.end() ? nullptr : &pair_it->second, short_piece);
    std::erase_if(out[i], [&](std::size_t len) { return len > remaining; });
  }
  return out;
}

// Whether the beam can go on from each position to the end: over a
// separator, or through a span read there to a position it can go on from.
std::vector<bool> goes_on(const std::vector<std::vector<std::size_t>>& lengths,
                          const std::u32string& chars) {
  const std::size_t n = chars.size();
  std::vector<bool> on(n + 1, false);
  on[n] = true;
  for (std::size_t i = n; i-- > 0;) {
    if (detail::is_separator(chars[i])) {
      on[i] = on[i + 1];
      continue;
    }
    on[i] = std::any_of(lengths[i].begin(), lengths[i].end(),
                        [&](std::size_t len) { return on[i + len]; });
  }
  return on;
}

}  // namespace

std::optional<SpanLattice> WeightedSpanDecoder::build_span_lattice(
    const composer::ComposerAnalysis& analysis, const std::u32string& chars,
    DecodeClock::time_point started) const {
  const std::size_t n = chars.size();
  SpanLattice lattice(n);
  const Deadline deadline(config_, started);
  const std::vector<std::vector<std::size_t>> lengths = lattice_lengths(config_, analysis, chars);
  const std::vector<bool> on = goes_on(lengths, chars);
  // The beam stands at the start, past a separator it stands before and at
  // the end of every reading kept where it stands. Where it does not stand,
  // or cannot go on to the end from, nothing it reads is ever extended to
  // the end, so nothing is read there.
  std::vector<bool> reached(n + 1, false);
  reached[0] = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (deadline.over()) return std::nullopt;
    if (!reached[i] || !on[i]) continue;
    if (detail::is_separator(chars[i])) {
      reached[i + 1] = true;
      continue;
    }
    // The position's work may stop early when the search would be abandoned
    // before the next position anyway; at the last position it never is.
    const Deadline* cut_short = i + 1 < n ? &deadline : nullptr;
    std::optional<std::vector<SpanCandidate>> selected =
        position_readings(i, lengths[i], on, chars, cut_short);
    if (!selected) return std::nullopt;
    for (const SpanCandidate& c : *selected) {
      if (c.end > i && c.end <= n) reached[c.end] = true;
    }
    lattice[i] = std::move(*selected);
  }
  return lattice;
}

std::optional<std::vector<SpanCandidate>> WeightedSpanDecoder::position_readings(
    std::size_t i, std::span<const std::size_t> lengths, const std::vector<bool>& goes_on,
    const std::u32string& chars, const Deadline* cut_short) const {
  const std::size_t per_position =
      std::min<std::size_t>(std::max<std::size_t>(config_.candidates_per_span, 1), 12);
  std::vector<SpanCandidate> selected;
  auto read = [&](std::size_t len) {
    auto candidates = rerank_within(i, i + len, detail::text_of(chars, i, i + len), cut_short);
    if (candidates) merge_readings(selected, *candidates);
    return candidates.has_value();
  };
  std::size_t dead_ends = 0;
  for (std::size_t len : lengths) {
    if (!goes_on[i + len]) {
      ++dead_ends;
    } else if (!read(len)) {
      return std::nullopt;
    }
  }
  // A reading that ends where the beam cannot go on matters only when it
  // may push one that can out of the cut: when the spans ending there may
  // give (at most reranked_per_span each) more readings than the cut leaves
  // room for. Readings of different ends never merge, and their order does
  // not depend on the order they were read in.
  const std::size_t each = config_.reranked_per_span;
  const std::size_t room = per_position > selected.size() ? per_position - selected.size() : 0;
  if (dead_ends > 0 && each > 0 && dead_ends > room / each) {
    for (std::size_t len : lengths) {
      if (!goes_on[i + len] && !read(len)) return std::nullopt;
    }
  }
  std::stable_sort(selected.begin(), selected.end(), span_candidate_before);
  if (selected.size() > per_position) selected.resize(per_position);
  return selected;
}

SpanCandidate proposal_to_span_candidate(const SpanProposal& proposal, std::size_t start,
                                         std::size_t end, std::string_view span,
                                         const LegacyData& data) {
  const std::size_t w = end > start ? end - start : 0;
  const std::uint32_t q = std::min<std::uint32_t>(proposal.score, 10000);
  const std::uint32_t f = data.target_frequency_for(proposal.text);
  std::int32_t score = static_cast<std::int32_t>(static_cast<std::uint32_t>(220 * w));
  score = wrapping_add(score, static_cast<std::int32_t>(q * 5200 / 10000));
  score = wrapping_add(score, round_score_term(120.0 * std::log(static_cast<double>(f) + 1.0)));
  score = wrapping_add(score, 3200);

  SpanCandidate out;
  out.roman = std::string(span);
  out.text = proposal.text;
  out.canonical_roman = proposal.roman.empty() ? std::string(span) : proposal.roman;
  out.start = start;
  out.end = end;
  out.similarity = static_cast<double>(q) / 10000.0;
  out.score = score;
  out.confidence_bps = clamp_bps(score);
  out.from_model = true;
  out.lexicon_verified = !data.romans_for_target(proposal.text).empty();
  return out;
}

std::vector<SpanCandidate> WeightedSpanDecoder::proposed_span_candidates(
    std::size_t start, std::size_t end, std::string_view span, std::string_view input) const {
  if (!provider_) return {};
  std::optional<std::vector<SpanProposal>> proposals =
      proposal_cache_.find(input, span, start, end);
  if (!proposals) {
    // Asked without the cache lock: a slow provider blocks no other reader.
    proposals = provider_->propose(SpanProposalRequest{input, span, start, end});
    proposal_cache_.store(input, span, start, end, *proposals);
  }
  std::vector<SpanCandidate> out;
  out.reserve(proposals->size());
  for (const SpanProposal& p : *proposals) {
    if (p.text.empty()) continue;
    out.push_back(proposal_to_span_candidate(p, start, end, span, *data_));
  }
  return out;
}

}  // namespace vanterol_core::decoder::weighted_span
