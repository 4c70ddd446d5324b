/*
 * Replaces the live reading of a composition with one from a second engine when that reading is no
 * worse. The costly part, compute_segmented_refinement, is a free function that touches no session
 * state, so its result can be handed over later through apply_segmented_refinement. Since the
 * session may have changed by then, each entry point names the raw input it was meant for, and a
 * mismatch leaves the readings alone. The bool results say whether the caller should treat the
 * composition as segmented.
 */
#include "vanterol/session/refinement.h"

#include <unordered_set>

#include "vanterol/session/ime_session.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_session {

namespace {

// One Khmer character is enough, so mixed text counts as Khmer.
bool has_khmer_letter(std::string_view text) {
  for (char32_t c : vanterol_support::to_u32(text)) {
    if (vanterol_support::is_khmer_block(c)) return true;
  }
  return false;
}

}  // namespace

SegmentedRefinement compute_segmented_refinement(const Engine& refiner, std::string_view raw,
                                                 const HistoryMap& history) {
  SegmentedRefinement r;
  r.phrase_candidates = to_phrase_candidates(refiner, refiner.phrase_candidates(raw, history));
  r.segmented = segments_from_first_phrase(r.phrase_candidates, raw, history, refiner);
  std::vector<std::string> suggestions = visible_candidate_list(refiner, raw, history);
  if (r.segmented) {
    r.candidates = std::move(suggestions);
  } else {
    // Without segments the phrases lead and the suggestions follow. Texts are compared by
    // normalized key and the first one seen stays, so a suggestion that equals a phrase is dropped
    // and the phrase's spelling is shown.
    std::unordered_set<std::string> seen;
    for (const auto& p : r.phrase_candidates) {
      if (seen.insert(normalized_suggestion_key(p.text)).second) r.candidates.push_back(p.text);
    }
    for (auto& s : suggestions) {
      if (seen.insert(normalized_suggestion_key(s)).second) r.candidates.push_back(std::move(s));
    }
  }
  return r;
}

// Judges by the first candidate of each list. An empty refined list counts as a loss of Khmer,
// while an empty current list has nothing to lose.
bool would_degrade_to_roman(const std::vector<std::string>& current,
                            const std::vector<std::string>& refined) {
  if (current.empty() || !has_khmer_letter(current.front())) return false;
  return refined.empty() || !has_khmer_letter(refined.front());
}

bool refinement_carries_model_rescue(const std::vector<PhraseCandidate>& phrases) {
  for (const auto& p : phrases) {
    if (p.from_model && p.segments.size() == 1 && has_khmer_letter(p.text)) return true;
  }
  return false;
}

std::optional<RefineInputs> ImeSession::refine_inputs(std::string_view raw) const {
  if (segmentation_ == 0 || segment_edit_ || raw_.empty() || raw_ != raw || selection_touched_ ||
      !visible_refiner_ || beyond_decoding()) {
    return std::nullopt;
  }
  return RefineInputs{raw_, visible_refiner_, history_};
}

// An empty result means the refinement may go on; a bool is the final answer for the caller and
// nothing is changed. The open edit is tested before the raw comparison, so it blocks a refinement
// whatever input that was made for.
std::optional<bool> ImeSession::refinement_precheck(std::string_view raw) const {
  if (segmentation_ == 0) return false;
  if (segment_edit_) return segmented_.has_value();
  if (raw_.empty() || raw_ != raw || beyond_decoding()) return false;
  if (selection_touched_) return true;
  return std::nullopt;
}

bool ImeSession::accept_refinement(SegmentedRefinement refinement) {
  // Must run before candidates_ is overwritten below, as it compares the old list with the new.
  if (would_degrade_to_roman(candidates_, refinement.candidates)) return segmented_.has_value();
  // Keeps a finer split: with three segments now, a refinement with two or none is turned down,
  // and one with three or more is taken. The exception is a one-segment Khmer phrase from the
  // model, which may replace the split.
  if (segmented_ && segmented_->choices.size() >= 2 &&
      (!refinement.segmented || refinement.segmented->choices.size() < segmented_->choices.size()) &&
      !refinement_carries_model_rescue(refinement.phrase_candidates)) {
    return true;
  }
  segmented_ = std::move(refinement.segmented);
  candidates_ = std::move(refinement.candidates);
  phrase_candidates_ = std::move(refinement.phrase_candidates);
  // These phrases, with their Roman hints, came with the refinement; the flag is true only for
  // phrases read from live_.
  phrase_hints_live_ = false;
  selected_ = 0;
  selected_phrase_ = 0;
  return segmented_.has_value();
}

bool ImeSession::apply_segmented_refinement(std::string_view raw, SegmentedRefinement refinement) {
  if (auto early = refinement_precheck(raw)) return *early;
  return accept_refinement(std::move(refinement));
}

bool ImeSession::refresh_segmented_preview(std::string_view raw) {
  // The precheck also answers false here but would leave old segments in place, so they are
  // cleared first.
  if (segmentation_ == 0) {
    segmented_.reset();
    return false;
  }
  if (auto early = refinement_precheck(raw)) return *early;
  rebuild_segmented_session_from_observation();
  return segmented_.has_value();
}

bool ImeSession::refine_segmented_with_visible_refiner(std::string_view raw) {
  if (auto early = refinement_precheck(raw)) return *early;
  if (!visible_refiner_) {
    rebuild_segmented_session_from_observation();
    return segmented_.has_value();
  }
  const auto refiner = visible_refiner_;
  return accept_refinement(compute_segmented_refinement(*refiner, raw_, history_));
}

// Puts the refiner's joined reading at the head of the plain candidate list and returns it. It
// applies to an unsegmented Roman composition whose selection has not been touched; otherwise the
// list stays as it is.
std::optional<std::string> ImeSession::apply_refined_candidate(std::string_view raw) {
  if (raw.empty() || input_mode_ != InputMode::Roman || raw_ != raw || segmented_ ||
      selection_touched_ || beyond_decoding()) {
    return std::nullopt;
  }
  const Engine* refiner = visible_refiner_ ? visible_refiner_.get() : commit_refiner_.get();
  if (refiner == nullptr) return std::nullopt;
  auto segments = refined_phrase_segments_for(*refiner, raw);
  if (!segments) return std::nullopt;
  std::string joined;
  for (const auto& s : *segments) joined += s;
  // A reading equal to the typed letters adds nothing.
  if (joined == raw) return std::nullopt;
  const std::string key = normalized_suggestion_key(joined);
  // Removes equivalent spellings first, so the reading appears once, at the front.
  std::erase_if(candidates_, [&](const std::string& c) { return normalized_suggestion_key(c) == key; });
  candidates_.insert(candidates_.begin(), joined);
  selected_ = 0;
  refined_segments_ = std::move(*segments);
  return joined;
}

}  // namespace vanterol_session
