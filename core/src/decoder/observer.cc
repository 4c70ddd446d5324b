/*
 * Compares the result of the legacy decoder with that of the weighted one and turns the outcome
 * into log text. One function classifies the pair and flattens both results, with the composer's
 * analysis, into an observation, which can then be written as a tab-separated row. A separate
 * summary prints its counters as name and value lines. A missing weighted result is a normal input
 * throughout and is passed as a null pointer.
 */
#include "vanterol/core/decoder/observer.h"

#include <algorithm>

namespace vanterol_core::decoder::observer {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool any_candidate_has_text(const std::vector<DecodeCandidate>& candidates,
                            const std::string& text) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](const DecodeCandidate& c) { return c.text == text; });
}

// The tests run from most to least specific and the first that holds decides, so their order is
// part of the meaning. A failure is reported even if the weighted result also carries candidates.
ShadowComparison compare(const DecodeResult& legacy, const DecodeResult* weighted) {
  if (weighted == nullptr) return ShadowComparison::WfstUnavailable;
  if (weighted->failure) return ShadowComparison::WfstFailed;
  const auto& lc = legacy.candidates;
  const auto& wc = weighted->candidates;
  // Two empty lists count as a match. If just one is empty, this is false without touching front()
  // on the empty list.
  if (lc.empty() ? wc.empty() : (!wc.empty() && lc.front().text == wc.front().text)) {
    return ShadowComparison::Top1Match;
  }
  if (wc.empty()) return ShadowComparison::WfstEmpty;
  // Sorted copies are compared, so repeated texts must occur equally often. Legacy a, b against
  // weighted b, a lands here; legacy a, b, c against b, a differs in size and falls through to the
  // test for the legacy top.
  if (lc.size() == wc.size()) {
    std::vector<std::string> a = legacy.visible_strings();
    std::vector<std::string> b = weighted->visible_strings();
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a == b) return ShadowComparison::SameSetDifferentOrder;
  }
  if (!lc.empty() && any_candidate_has_text(wc, lc.front().text)) {
    return ShadowComparison::LegacyTopFoundInWfst;
  }
  // The weighted list is not empty here, as that case returned above. An empty legacy list finds
  // nothing and ends as a mismatch.
  if (any_candidate_has_text(lc, wc.front().text)) return ShadowComparison::WfstTopFoundInLegacy;
  return ShadowComparison::OutputMismatch;
}

std::string join(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back('|');
    out += list[i];
  }
  return out;
}

std::string or_dash(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

std::string_view comparison_name(ShadowComparison comparison) {
  switch (comparison) {
    case ShadowComparison::Top1Match: return "top1_match";
    case ShadowComparison::SameSetDifferentOrder: return "same_set_different_order";
    case ShadowComparison::LegacyTopFoundInWfst: return "legacy_top_found_in_wfst";
    case ShadowComparison::WfstTopFoundInLegacy: return "wfst_top_found_in_legacy";
    case ShadowComparison::WfstEmpty: return "wfst_empty";
    case ShadowComparison::WfstFailed: return "wfst_failed";
    case ShadowComparison::WfstUnavailable: return "wfst_unavailable";
    case ShadowComparison::OutputMismatch: return "output_mismatch";
  }
  // Reached only by a value outside the enumerators.
  return "output_mismatch";
}

std::string format_failure(const DecodeFailure& failure) {
  switch (failure.kind) {
    case DecodeFailure::Kind::EmptyResult: return "empty_result";
    // The message is free text, so its tabs and line breaks are replaced before it joins the
    // label.
    case DecodeFailure::Kind::Error: return "error:" + sanitize_field(failure.message);
    case DecodeFailure::Kind::LowConfidence: return "low_confidence";
    case DecodeFailure::Kind::Timeout: return "timeout";
    case DecodeFailure::Kind::Unavailable: return "unavailable";
  }
  return "unavailable";
}

// Replaces the characters that separate columns and rows, one for one, so the byte length stays
// the same.
std::string sanitize_field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::vector<std::string> top_candidates(const std::vector<DecodeCandidate>& candidates) {
  std::vector<std::string> out;
  const std::size_t n = std::min<std::size_t>(5, candidates.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(candidates[i].text);
  return out;
}

// With a null weighted result the comparison says unavailable and the weighted fields keep their
// initial values. The legacy result is required.
ShadowObservation build_shadow_observation(DecoderMode mode, std::string_view input,
                                           const composer::ComposerAnalysis& analysis,
                                           const DecodeResult& legacy,
                                           const DecodeResult* weighted) {
  ShadowObservation o;
  o.mode = mode;
  o.input = std::string(input);
  o.comparison = compare(legacy, weighted);
  for (const auto& chunk : analysis.chunks) o.composer_chunks.push_back(chunk.text);
  if (!analysis.chunk_paths.empty()) {
    // Only the first chunk path is read; unsegmented chunks in the other paths do not show up.
    for (const auto& chunk : analysis.chunk_paths.front()) {
      if (chunk.kind == composer::ComposerChunk::kUnsegmented) o.stretch_chunks.push_back(chunk.text);
    }
  }
  o.composer_rest = analysis.rest;
  o.composer_complete = analysis.complete;
  if (weighted != nullptr && !weighted->candidates.empty()) {
    const DecodeCandidate& top = weighted->candidates.front();
    // A split needs both an unsegmented stretch in the input and a top candidate with more than
    // one segment.
    o.weighted_split = !o.stretch_chunks.empty() && top.segments.size() > 1;
    for (const auto& segment : top.segments) {
      o.weighted_segment_previews.push_back(segment.input + "=>" + segment.output);
    }
    o.weighted_segments = top.segments;
  }
  o.legacy_elapsed_micros = legacy.elapsed_micros;
  if (legacy.failure) o.legacy_failure = format_failure(*legacy.failure);
  o.legacy_candidates = top_candidates(legacy.candidates);
  if (weighted != nullptr) {
    o.weighted_elapsed_micros = weighted->elapsed_micros;
    if (weighted->failure) o.weighted_failure = format_failure(*weighted->failure);
    o.weighted_candidates = top_candidates(weighted->candidates);
  }
  if (!o.legacy_candidates.empty()) o.legacy_top = o.legacy_candidates.front();
  if (!o.weighted_candidates.empty()) o.weighted_top = o.weighted_candidates.front();
  // These flags search the lists already cut to five, while compare searches the full ones. A
  // legacy top in seventh place among the weighted candidates can thus give
  // legacy_top_found_in_wfst with this flag at 0. Testing the optional first keeps an absent top
  // from being dereferenced.
  o.legacy_top_in_weighted = o.legacy_top && contains(o.weighted_candidates, *o.legacy_top);
  o.weighted_top_in_legacy = o.weighted_top && contains(o.legacy_candidates, *o.weighted_top);
  return o;
}

// Writes 19 columns whose order is the row format, so moving a field changes what readers of the
// log see. An absent optional value becomes "-", whereas an empty list becomes an empty column.
std::string ShadowObservation::to_tsv_row() const {
  const std::string flag[2] = {"0", "1"};
  const std::string fields[] = {
      std::string(debug_name(mode)),
      input,
      std::string(comparison_name(comparison)),
      join(composer_chunks),
      join(stretch_chunks),
      composer_rest,
      flag[composer_complete],
      flag[weighted_split],
      join(weighted_segment_previews),
      std::to_string(legacy_elapsed_micros),
      weighted_elapsed_micros ? std::to_string(*weighted_elapsed_micros) : "-",
      or_dash(legacy_failure),
      or_dash(weighted_failure),
      or_dash(legacy_top),
      or_dash(weighted_top),
      flag[legacy_top_in_weighted],
      flag[weighted_top_in_legacy],
      join(legacy_candidates),
      join(weighted_candidates),
  };
  std::string row;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i) row.push_back('\t');
    // Cleaning each field after it is joined guarantees that the only tabs in the row are the 18
    // separators.
    row += sanitize_field(fields[i]);
  }
  return row;
}

// A total of 3 prints as "summary.total=3"; every line, the last included, ends in a newline.
std::string ShadowSummary::format_report() const {
  const std::pair<const char*, std::uint64_t> lines[] = {
      {"total", total},
      {"top1_match", top1_match},
      {"same_set_different_order", same_set_different_order},
      {"legacy_top_found_in_wfst", legacy_top_found_in_wfst},
      {"wfst_top_found_in_legacy", wfst_top_found_in_legacy},
      {"wfst_empty", wfst_empty},
      {"wfst_failed", wfst_failed},
      {"wfst_unavailable", wfst_unavailable},
      {"output_mismatch", output_mismatch},
  };
  std::string out;
  for (const auto& [name, value] : lines) {
    out += "summary.";
    out += name;
    out += '=';
    out += std::to_string(value);
    out += '\n';
  }
  return out;
}

}  // namespace vanterol_core::decoder::observer
