#include <unordered_set>

#include "vanterol/session/ime_session.h"

namespace vanterol_session {

SessionSnapshot ImeSession::snapshot() const {
  SessionSnapshot snap;
  snap.preedit = raw_;
  const SegmentedChoice* focused_choice = nullptr;
  if (segmented_) {
    // The others' first candidates are all the composition shows.
    read_deferred_list(segmented_->focused);
    for (const auto& choice : segmented_->choices) snap.composition += choice.selected_text();
    if (segmented_->focused < segmented_->choices.size()) {
      focused_choice = &segmented_->choices[segmented_->focused];
      snap.candidates = focused_choice->candidates;
    }
    snap.focused_segment_index = segmented_->focused;
    for (std::size_t i = 0; i < segmented_->choices.size(); ++i) {
      const auto& choice = segmented_->choices[i];
      snap.segments.push_back({choice.selected_text(), choice.input, i == segmented_->focused});
    }
    if (segment_edit_) {
      snap.segment_edit_index = segment_edit_->index;
      snap.segment_edit_active = true;
    }
  } else {
    snap.candidates = candidates_;
  }
  if (snap.composition.empty()) snap.composition = raw_;
  if (!snap.candidates.empty()) {
    snap.selected_index = focused_choice ? focused_choice->selected : selected_;
  }
  const std::string& current = focused_choice ? focused_choice->input : raw_;
  std::unordered_set<std::string> keys;
  // No rows, nothing to mark: a composition shown as typed is not read again.
  if (!snap.candidates.empty()) {
    for (const auto& t : live_->exact_match_targets(current)) {
      keys.insert(normalized_suggestion_key(t));
    }
  }
  snap.candidate_display.reserve(snap.candidates.size());
  for (const auto& c : snap.candidates) {
    auto hints = live_->exact_match_roman_variants(current, c, kRomanHints);
    snap.candidate_display.push_back(
        {c, std::move(hints), keys.contains(normalized_suggestion_key(c)), c == current, false});
  }
  snap.phrase_candidates = phrase_candidates_;
  snap.selected_phrase_index = selected_phrase_;
  snap.cursor = cursor_;
  snap.enabled = enabled_;
  snap.focused = focused_;
  snap.segmented = segmented_.has_value();
  snap.input_mode = input_mode_;
  return snap;
}

}  // namespace vanterol_session
