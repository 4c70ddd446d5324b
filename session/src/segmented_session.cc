// Recomputing the composition after an edit, and the segment operations.
#include <algorithm>

#include "vanterol/session/ime_session.h"

namespace vanterol_session {

namespace {

std::uint64_t wrap_index(std::uint64_t current, long long delta, std::size_t n) {
  const long long m = static_cast<long long>(n);
  long long k = (static_cast<long long>(current % n) + delta % m) % m;
  if (k < 0) k += m;
  return static_cast<std::uint64_t>(k);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Whether an observation's pairs can stand as segments of `text`: two or
// more whose inputs make it up exactly (the decoder's segments may not cover
// what was typed).
bool pairs_make_up(const Pairs& pairs, std::string_view text) {
  if (pairs.size() < 2) return false;
  std::string joined;
  for (const auto& [input, output] : pairs) joined += input;
  return joined == text;
}

// Choices for the segments that an observation proposes, placed from `start`;
// nothing unless the pairs make up `text`.
std::optional<std::vector<SegmentedChoice>> choices_from_pairs(const Pairs& pairs,
                                                               std::string_view text,
                                                               std::size_t start,
                                                               const HistoryMap& history,
                                                               const Engine& engine) {
  if (!pairs_make_up(pairs, text)) return std::nullopt;
  std::vector<SegmentedChoice> choices;
  choices.reserve(pairs.size());
  std::size_t position = start;
  for (const auto& [input, output] : pairs) {
    choices.push_back(build_segment_choice(input, output, position, history, engine));
    position = choices.back().end;
  }
  return choices;
}

}  // namespace

bool ImeSession::beyond_decoding() const {
  // A scalar takes at most four bytes: only a composition between the two
  // bounds needs counting, and never more than the bounds' bytes.
  if (raw_.size() <= kMaxDecodedChars) return false;
  if (raw_.size() > 4 * kMaxDecodedChars) return true;
  return char_len(raw_) > kMaxDecodedChars;
}

void ImeSession::clear_readings() {
  candidates_.clear();
  phrase_candidates_.clear();
  selected_ = 0;
  selected_phrase_ = 0;
  selection_touched_ = false;
  segmented_.reset();
  segment_edit_.reset();
  refined_segments_.reset();
}

const std::optional<SegmentedSession>& ImeSession::segmented() const {
  read_deferred_lists();
  return segmented_;
}

std::optional<SegmentedSession>& ImeSession::mutable_segmented() {
  read_deferred_lists();
  return segmented_;
}

void ImeSession::read_deferred_lists() const {
  if (!segmented_) return;
  for (auto& choice : segmented_->choices) complete_segment_list(choice, history_, *live_);
}

void ImeSession::read_every_deferred_list() {
  read_deferred_lists();
  if (!segment_edit_) return;
  complete_segment_list(segment_edit_->saved, history_, *live_);
  for (auto& choice : segment_edit_->saved_session.choices) {
    complete_segment_list(choice, history_, *live_);
  }
}

void ImeSession::read_deferred_list(std::size_t index) const {
  if (segmented_ && index < segmented_->choices.size()) {
    complete_segment_list(segmented_->choices[index], history_, *live_);
  }
}

void ImeSession::recompute_composition_state() {
  if (raw_.empty() || beyond_decoding()) {
    clear_readings();
    return;
  }
  // The targets are kept: the snapshot marks the exact readings of the same
  // input with the same engine.
  auto list = normalize_visible_suggestions(live_->suggest(raw_, history_));
  raw_targets_.input = raw_;
  raw_targets_.targets = live_->exact_match_targets(raw_);
  raw_targets_.live = true;
  candidates_ = exact_matches_first(raw_targets_.targets, std::move(list));
  read_live_phrases();
  phrase_hints_live_ = true;
  selected_phrase_ = 0;
  selected_ = 0;
  selection_touched_ = false;
  refined_segments_.reset();
  if (segmentation_ == 2) {
    segmented_ = segments_from_first_phrase(phrase_candidates_, raw_, history_, *live_,
                                            SegmentLists::FirstOnly);
  } else {
    segmented_.reset();
    segment_edit_.reset();
  }
}

SessionOutcome ImeSession::cycle_candidates(long long delta) {
  if (raw_.empty()) return SessionOutcome::consumed_if(false);
  if (segmented_) {
    // Only the focused segment's list is needed; the others are read when
    // something looks at them.
    read_deferred_list(segmented_->focused);
    const std::size_t i = segmented_->focused;
    if (i >= segmented_->choices.size()) return SessionOutcome::consumed_if(false);
    const SegmentedChoice& choice = segmented_->choices[i];
    const std::size_t n = choice.candidates.size();
    if (n > 0) {
      select_focused_segment_candidate(wrap_index(choice.selected, delta, n));
      selection_touched_ = true;
    }
    return SessionOutcome::consumed_if(true);
  }
  if (candidates_.empty()) return SessionOutcome::consumed_if(false);
  selected_ = wrap_index(selected_, delta, candidates_.size());
  selection_touched_ = true;
  return SessionOutcome::consumed_if(true);
}

void ImeSession::select_focused_segment_candidate(std::size_t k) {
  if (!segmented_) return;
  // Only the focused segment's list is needed; the other segments, kept or
  // made by the pick, are read when something looks at them.
  read_deferred_list(segmented_->focused);
  SegmentedSession& seg = *segmented_;
  if (seg.focused >= seg.choices.size()) return;
  SegmentedChoice& focused = seg.choices[seg.focused];
  if (k >= focused.candidates.size()) return;
  focused.selected = k;
  const std::string word = focused.candidates[k];
  const std::size_t start = focused.start;
  const std::size_t length = focused.end > focused.start ? focused.end - focused.start : 0;
  const std::string suffix = slice_chars(seg.raw, start, char_len(seg.raw));
  const auto consumed = live_->best_prefix_consumption(suffix, word);
  if (!consumed) {
    // A reading of the segment's end or middle: the letters before it (and
    // after it) stay as segments of their own.
    if (const auto span = reading_span(focused.input, word, 1)) {
      split_segment_at_reading(seg.focused, *span, word);
    }
    return;
  }
  const std::size_t used = char_len(*consumed);
  if (used == 0 || used == length) return;

  std::vector<SegmentedChoice> choices(seg.choices.begin(),
                                       seg.choices.begin() + static_cast<std::ptrdiff_t>(seg.focused));
  choices.push_back(build_segment_choice(*consumed, word, start, history_, *live_));
  const std::size_t rest_start = start + used;
  const std::size_t raw_chars = char_len(seg.raw);
  if (rest_start < raw_chars) {
    append_read_segments(choices, slice_chars(seg.raw, rest_start, raw_chars), rest_start);
  }
  seg.choices = std::move(choices);
}

void ImeSession::append_read_segments(std::vector<SegmentedChoice>& choices, std::string text,
                                      std::size_t start) const {
  const auto pairs = observation_segment_pairs(live_->shadow_observation(text, history_));
  if (!pairs_make_up(pairs, text)) {
    choices.push_back(build_segment_choice(std::move(text), std::nullopt, start, history_, *live_));
    return;
  }
  // Each pair's output is its segment's first candidate, as a key's segments
  // have it: the lists wait until looked at.
  std::size_t position = start;
  for (const auto& [input, output] : pairs) {
    choices.push_back(deferred_segment_choice(input, output, position));
    position = choices.back().end;
  }
}

std::optional<ImeSession::ReadingSpan> ImeSession::reading_span(std::string_view input,
                                                               std::string_view word,
                                                               std::size_t from) const {
  const std::size_t length = char_len(input);
  std::optional<ReadingSpan> best;
  for (std::size_t first = from; first < length; ++first) {
    const std::string tail = slice_chars(input, first, length);
    const auto consumed = live_->best_prefix_consumption(tail, word);
    if (!consumed) continue;
    const std::size_t used = std::min(char_len(*consumed), length - first);
    if (used == 0) continue;
    // A spelling at the start is the word's own place, as for a pick outside
    // a segment; elsewhere the longest spelling found wins.
    if (first == 0) return ReadingSpan{0, used};
    if (!best || used > best->length) best = ReadingSpan{first, used};
  }
  return best;
}

void ImeSession::split_segment_at_reading(std::size_t index, ReadingSpan span,
                                          const std::string& word) {
  std::vector<SegmentedChoice>& choices = segmented_->choices;
  const SegmentedChoice& choice = choices[index];
  const std::size_t start = choice.start;
  const std::size_t length = char_len(choice.input);
  const std::size_t after = span.first + span.length;
  std::vector<SegmentedChoice> pieces;
  if (span.first > 0) append_read_segments(pieces, slice_chars(choice.input, 0, span.first), start);
  pieces.push_back(build_segment_choice(slice_chars(choice.input, span.first, after), word,
                                        start + span.first, history_, *live_));
  if (after < length) {
    append_read_segments(pieces, slice_chars(choice.input, after, length), start + after);
  }
  const auto at = choices.begin() + static_cast<std::ptrdiff_t>(index);
  choices.insert(choices.erase(at), std::make_move_iterator(pieces.begin()),
                 std::make_move_iterator(pieces.end()));
  raw_ = recompute_segment_ranges_and_raw(choices);
  segmented_->raw = raw_;
  // The first piece takes the segment's place and its focus.
  read_deferred_list(index);
}

void ImeSession::pick_in_segment_edit(std::size_t index, std::size_t k) {
  if (!segmented_ || index >= segmented_->choices.size()) return;
  read_deferred_list(index);
  SegmentedChoice& choice = segmented_->choices[index];
  if (k >= choice.candidates.size()) return;
  choice.selected = k;
  // A reading of only part of the segment leaves letters that no piece of
  // the commit would hold: they become segments of their own, read as the
  // engine reads them. The other segments stay as they are, and so does the
  // edit's place (on the segment's first piece).
  const std::string word = choice.candidates[k];
  const auto span = reading_span(choice.input, word, 0);
  if (!span || (span->first == 0 && span->length >= char_len(choice.input))) return;
  split_segment_at_reading(index, *span, word);
}

SessionOutcome ImeSession::move_segment_focus(long long delta) {
  if (!segmented_) return SessionOutcome::consumed_if(false);
  if (!segment_edit_) return SessionOutcome::consumed_if(true);
  const std::size_t n = segmented_->choices.size();
  std::size_t i = segmented_->focused;
  if (n >= 2) {
    const long long next = static_cast<long long>(i) + delta;
    i = static_cast<std::size_t>(std::clamp<long long>(next, 0, static_cast<long long>(n - 1)));
  }
  if (i < n) {
    segmented_->focused = i;
    begin_segment_edit(i);
  } else {
    segment_edit_.reset();
  }
  return SessionOutcome::consumed_if(true);
}

SessionOutcome ImeSession::handle_tab() {
  if (!segmented_) return SessionOutcome::consumed_if(false);
  if (!segment_edit_) {
    if (segmented_->focused >= segmented_->choices.size()) return SessionOutcome::consumed_if(false);
    begin_segment_edit(segmented_->focused);
    return SessionOutcome::consumed_if(true);
  }
  // The edit is kept. Phrase rows that retyping cleared (or that read an
  // input the edit changed) are read afresh for the composition as it is now.
  if (phrase_candidates_.empty() || raw_ != segment_edit_->saved_session.raw) read_phrase_rows();
  segment_edit_.reset();
  return SessionOutcome::consumed_if(true);
}

SessionOutcome ImeSession::focus_segment(std::size_t index) {
  if (!segmented_) return SessionOutcome::consumed_if(false);
  if (index < segmented_->choices.size()) {
    read_deferred_lists();
    segmented_->focused = index;
    segment_edit_.reset();
  }
  return SessionOutcome::consumed_if(true);
}

void ImeSession::read_phrase_rows() {
  if (beyond_decoding()) {
    phrase_candidates_.clear();
  } else {
    read_live_phrases();
  }
  phrase_hints_live_ = true;
  selected_phrase_ = 0;
}

void ImeSession::read_live_phrases() {
  live_->phrase_candidates_into(raw_, history_, decoded_phrases_);
  fill_phrase_candidates(*live_, decoded_phrases_, phrase_candidates_);
}

void ImeSession::replace_segment_input(std::size_t index, std::string input) {
  std::vector<std::string> list;
  if (char_len(input) <= kMaxDecodedChars) list = visible_candidate_list(*live_, input, history_);
  if (list.size() > kSegmentCandidateLimit) list.resize(kSegmentCandidateLimit);
  if (list.empty()) list.push_back(input);
  if (!segmented_ || index >= segmented_->choices.size()) return;
  // The other segments keep their inputs, so a list still deferred reads
  // the same later.
  SegmentedChoice& choice = segmented_->choices[index];
  choice.input = std::move(input);
  choice.candidates = std::move(list);
  choice.selected = 0;
  choice.list_deferred = false;
  raw_ = recompute_segment_ranges_and_raw(segmented_->choices);
  segmented_->raw = raw_;
  // The phrases were read from the old input; selecting one now would bring
  // the old reading back and lose what was retyped.
  phrase_candidates_.clear();
  selected_phrase_ = 0;
}

void ImeSession::rebuild_segmented_session_from_observation() {
  if (beyond_decoding()) {
    segmented_.reset();
    return;
  }
  const auto pairs = observation_segment_pairs(live_->shadow_observation(raw_, history_));
  if (auto choices = choices_from_pairs(pairs, raw_, 0, history_, *live_)) {
    segmented_ = SegmentedSession{raw_, std::move(*choices), 0};
  } else {
    segmented_.reset();
  }
}

}  // namespace vanterol_session
