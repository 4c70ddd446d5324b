/*
 * Copies the state of a session into one SessionSnapshot. The composition and candidates come from
 * the segments when there are any, otherwise from the session's own list and raw input. Both
 * helpers write into the same snapshot, and the display rows come last because they are derived
 * from the candidates already placed there.
 */
#include "vanterol/session/ime_session.h"

namespace vanterol_session {

namespace {

// The hints of a phrase segment that reads `input` as `output`, if any.
const std::vector<std::string>* phrase_segment_hints(const std::vector<PhraseCandidate>& phrases,
                                                     std::string_view input,
                                                     std::string_view output) {
  // The first matching segment wins. The result points into `phrases`, so it is good only while
  // that list stays unchanged.
  for (const auto& p : phrases) {
    for (const auto& s : p.segments) {
      if (s.output == output && s.input == input) return &s.roman_hints;
    }
  }
  return nullptr;
}

}  // namespace

// Requires segmented_ to hold a value; snapshot() tests that before calling.
void ImeSession::fill_segments(SessionSnapshot& snap) const {
  // The others' first candidates are all the composition shows.
  read_deferred_list(segmented_->focused);
  for (const auto& choice : segmented_->choices) snap.composition += choice.selected_text();
  // A focus past the last segment leaves the candidates empty, and then no display rows are made
  // either.
  if (segmented_->focused < segmented_->choices.size()) {
    snap.candidates = segmented_->choices[segmented_->focused].candidates;
  }
  snap.focused_segment_index = segmented_->focused;
  snap.segments.reserve(segmented_->choices.size());
  for (std::size_t i = 0; i < segmented_->choices.size(); ++i) {
    const auto& choice = segmented_->choices[i];
    snap.segments.push_back({choice.selected_text(), choice.input, i == segmented_->focused});
  }
  if (segment_edit_) {
    snap.segment_edit_index = segment_edit_->index;
    snap.segment_edit_active = true;
  }
}

void ImeSession::fill_candidate_display(SessionSnapshot& snap, const std::string& current) const {
  // No rows, nothing to mark: a composition shown as typed is not read again.
  if (snap.candidates.empty()) return;
  std::vector<std::string> asked;
  // Kept targets serve only the exact input they were read for. Otherwise the live engine is
  // asked, and `asked` keeps its answer alive for the reference below.
  const bool kept = raw_targets_.live && raw_targets_.input == current;
  if (!kept) asked = live_->exact_match_targets(current);
  const auto& targets = kept ? raw_targets_.targets : asked;
  SuggestionKeys target_keys;
  KeySet keys;
  for (const auto& t : targets) keys.insert(target_keys.of(t));
  SuggestionKeys candidate_keys;
  // A candidate that a phrase row reads from the same input has the hints
  // the live engine gave that row.
  const std::vector<PhraseCandidate> none;
  const auto& phrases = phrase_hints_live_ ? phrase_candidates_ : none;
  snap.candidate_display.reserve(snap.candidates.size());
  for (const auto& c : snap.candidates) {
    const auto* known = phrase_segment_hints(phrases, current, c);
    auto hints = known ? *known : live_->exact_match_roman_variants(current, c, kRomanHints);
    snap.candidate_display.push_back(
        {c, std::move(hints), !targets.empty() && keys.contains(candidate_keys.of(c)),
         c == current, false});
  }
}

SessionSnapshot ImeSession::snapshot() const {
  SessionSnapshot snap;
  snap.preedit = raw_;
  const SegmentedChoice* focused_choice = nullptr;
  if (segmented_) {
    fill_segments(snap);
    if (segmented_->focused < segmented_->choices.size()) {
      focused_choice = &segmented_->choices[segmented_->focused];
    }
  } else {
    snap.candidates = candidates_;
  }
  // Also covers segments whose selected texts are all empty, so the raw input still shows.
  if (snap.composition.empty()) snap.composition = raw_;
  // With no candidates the index keeps its initial value, as there is no row to point at.
  if (!snap.candidates.empty()) {
    snap.selected_index = focused_choice ? focused_choice->selected : selected_;
  }
  fill_candidate_display(snap, focused_choice ? focused_choice->input : raw_);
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
