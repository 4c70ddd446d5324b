// The Return commit and what it teaches the history map.
#include "vanterol/session/ime_session.h"

namespace vanterol_session {

// Chooses the pieces in falling order of preference: segment choices, the selected flat candidate,
// the commit refiner's reading, then the raw input. Pieces stay apart until the end because each
// is learned as its own word.
SessionOutcome ImeSession::commit_selected_or_raw() {
  if (raw_.empty()) return SessionOutcome::consumed_if(false);
  std::vector<std::string> pieces;
  bool have_pieces = false;
  if (segmented_) {
    // A deferred list's first candidate is its selected one: nothing to read.
    for (const auto& choice : segmented_->choices) {
      pieces.push_back(choice.selected < choice.candidates.size() ? choice.candidates[choice.selected]
                       : choice.candidates.empty()                ? std::string()
                                                                  : choice.candidates.front());
    }
    // One non-empty segment is enough; if all are empty, the flat list decides.
    for (const auto& p : pieces) have_pieces = have_pieces || !p.empty();
  }
  if (!have_pieces) {
    pieces.clear();
    const std::size_t n = candidates_.size();
    const std::uint64_t s = selected_;
    if (s < n && !candidates_[s].empty() && candidates_[s] != raw_) {
      // The refined split belongs to the top candidate only, and the keys must still agree. It
      // changes what is learned, several words instead of one.
      if (s == 0 && refined_segments_) {
        std::string joined;
        for (const auto& p : *refined_segments_) joined += p;
        if (normalized_suggestion_key(joined) == normalized_suggestion_key(candidates_[0])) {
          pieces = *refined_segments_;
        }
      }
      if (pieces.empty()) pieces.push_back(candidates_[s]);
    } else {
      // The refiner is asked only when the top candidate is empty or merely repeats the input.
      if (n > 0 && commit_refiner_ && (candidates_[0].empty() || candidates_[0] == raw_)) {
        if (auto refined = refined_phrase_segments_for(*commit_refiner_, raw_)) {
          std::string joined;
          for (const auto& p : *refined) joined += p;
          if (normalized_suggestion_key(joined) != normalized_suggestion_key(raw_)) {
            pieces = std::move(*refined);
          }
        }
      }
      if (pieces.empty()) pieces.push_back(s < n ? candidates_[s] : raw_);
    }
  }
  std::string text;
  for (const auto& p : pieces) text += p;
  bool learned = false;
  // Committing the input unchanged teaches nothing.
  if (!text.empty() && text != raw_) {
    for (const auto& p : pieces) {
      if (!p.empty()) Engine::learn(history_, p);
    }
    learned = true;
  }
  reset();
  return SessionOutcome{std::move(text), true, learned};
}

// Accepts only a split into two or more segments whose inputs join to exactly `input`. Single
// outputs may be empty, but not all of them.
std::optional<std::vector<std::string>> ImeSession::refined_phrase_segments_for(
    const Engine& refiner, std::string_view input) const {
  const auto observation = refiner.shadow_observation(input, history_);
  if (observation.weighted_failure) return std::nullopt;
  const auto& segments = observation.weighted_segments;
  if (segments.size() < 2) return std::nullopt;
  std::string joined;
  for (const auto& s : segments) joined += s.input;
  if (joined != input) return std::nullopt;
  std::vector<std::string> outputs;
  bool any = false;
  for (const auto& s : segments) {
    outputs.push_back(s.output);
    any = any || !s.output.empty();
  }
  if (!any) return std::nullopt;
  return outputs;
}

}  // namespace vanterol_session
