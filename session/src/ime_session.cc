/*
 * Routes keys and commands to the composition and keeps the typed text, its segments and its
 * selection in step. A key passes the enabled and modifier checks, then goes to the handler of the
 * current input mode; in Roman mode it becomes an edit, a selection, a focus move or a commit.
 * Edits change raw_, or one segment's input while a segment edit is open, and then have the
 * readings recomputed. Engines and history can be swapped under a live composition, provided that
 * its deferred lists are read first.
 */
#include "vanterol/session/ime_session.h"

#include "vanterol/support/utf8.h"

namespace vanterol_session {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Digits and punctuation: printable ASCII that is not a letter.
bool is_lone_commit_char(char32_t c) { return c >= 0x21 && c <= 0x7E && !is_ascii_letter(c); }

// Shared ownership lets a refinement that is still running keep its engine alive after the session
// has replaced it.
SharedEngine share(EnginePtr engine) { return SharedEngine(std::move(engine)); }

// Removes the last scalar of valid UTF-8 from the end, without reading the
// rest: a key on a long paste costs the same as on a word.
void drop_last_scalar(std::string& text) {
  // Steps back over continuation bytes (10xxxxxx) to the lead byte and cuts there. "ក" is E1 9E
  // 80: the loop passes 80 and 9E, stops on E1, and three bytes go. Empty text stays empty.
  std::size_t cut = text.size();
  while (cut > 0 && (static_cast<unsigned char>(text[--cut]) & 0xC0) == 0x80) {
  }
  text.resize(cut);
}

}  // namespace

// --- construction

ImeSession ImeSession::new_with_optional_refiners(EnginePtr live, EnginePtr visible_refiner,
                                                  EnginePtr commit_refiner,
                                                  HistoryMap history) {
  // The other factories and the builder all end here and then set only the mode, page size and
  // segmentation.
  ImeSession s;
  s.live_ = std::move(live);
  if (visible_refiner) s.visible_refiner_ = share(std::move(visible_refiner));
  s.commit_refiner_ = std::move(commit_refiner);
  s.history_ = std::move(history);
  return s;
}

ImeSession ImeSession::new_(EnginePtr live, HistoryMap history) {
  return new_with_optional_refiners(std::move(live), nullptr, nullptr, std::move(history));
}

ImeSession ImeSession::new_with_input_mode(EnginePtr live, HistoryMap history, InputMode mode) {
  ImeSession s = new_(std::move(live), std::move(history));
  s.input_mode_ = mode;
  return s;
}

ImeSession ImeSession::new_with_input_mode_and_options(EnginePtr live, HistoryMap history,
                                                       InputMode mode, std::uint64_t page_size,
                                                       std::uint8_t segmentation) {
  ImeSession s = new_with_input_mode(std::move(live), std::move(history), mode);
  // Zero is stored as given; digit() counts it as a page of one.
  s.page_size_ = page_size;
  s.segmentation_ = segmentation;
  return s;
}

ImeSession ImeSession::new_with_commit_refiner(EnginePtr live, EnginePtr commit_refiner,
                                               HistoryMap history) {
  return new_with_optional_refiners(std::move(live), nullptr, std::move(commit_refiner),
                                    std::move(history));
}

ImeSession ImeSession::new_with_commit_refiner_and_input_mode(EnginePtr live,
                                                              EnginePtr commit_refiner,
                                                              HistoryMap history,
                                                              InputMode mode) {
  ImeSession s = new_with_commit_refiner(std::move(live), std::move(commit_refiner),
                                         std::move(history));
  s.input_mode_ = mode;
  return s;
}

ImeSession ImeSession::new_with_commit_refiner_input_mode_and_options(
    EnginePtr live, EnginePtr commit_refiner, HistoryMap history, InputMode mode,
    std::uint64_t page_size, std::uint8_t segmentation) {
  ImeSession s = new_with_commit_refiner_and_input_mode(std::move(live), std::move(commit_refiner),
                                                        std::move(history), mode);
  s.page_size_ = page_size;
  s.segmentation_ = segmentation;
  return s;
}

ImeSession ImeSession::new_with_visible_and_commit_refiners(EnginePtr live,
                                                            EnginePtr visible_refiner,
                                                            EnginePtr commit_refiner,
                                                            HistoryMap history) {
  return new_with_optional_refiners(std::move(live), std::move(visible_refiner),
                                    std::move(commit_refiner), std::move(history));
}

ImeSession ImeSession::new_with_visible_and_commit_refiners_input_mode_and_options(
    EnginePtr live, EnginePtr visible_refiner, EnginePtr commit_refiner, HistoryMap history,
    InputMode mode, std::uint64_t page_size, std::uint8_t segmentation) {
  ImeSession s = new_with_optional_refiners(std::move(live), std::move(visible_refiner),
                                            std::move(commit_refiner), std::move(history));
  s.input_mode_ = mode;
  s.page_size_ = page_size;
  s.segmentation_ = segmentation;
  return s;
}

ImeSessionBuilder ImeSessionBuilder::visible_refiner(EnginePtr engine) && {
  visible_refiner_engine = std::move(engine);
  return std::move(*this);
}

ImeSessionBuilder ImeSessionBuilder::commit_refiner(EnginePtr engine) && {
  commit_refiner_engine = std::move(engine);
  return std::move(*this);
}

// Moves the engines and the history out, so a builder can be built from only once.
ImeSession ImeSessionBuilder::build() && {
  ImeSession s = ImeSession::new_with_visible_and_commit_refiners_input_mode_and_options(
      std::move(live), std::move(visible_refiner_engine), std::move(commit_refiner_engine),
      std::move(history), input_mode, page_size, segmentation);
  return s;
}

// --- key router

SessionOutcome ImeSession::process_native_key_event(const NativeKeyEvent& event) {
  return process_key_event(event.keyval, event.keycode, event.modifiers);
}

// A key that reaches an enabled session marks it focused, even if its modifiers then send it back
// unconsumed. The modifier check comes before Caps_Lock, so Caps_Lock with one of those modifiers
// does not switch the mode.
SessionOutcome ImeSession::process_key_event(std::uint32_t keyval, std::uint32_t keycode,
                                             std::uint32_t modifiers) {
  if (!enabled_) return SessionOutcome::consumed_if(false);
  focused_ = true;
  if (modifiers & modifier::kUnconsumedMask) return SessionOutcome::consumed_if(false);
  if (keyval == keysym::Caps_Lock) {
    toggle_input_mode();
    return SessionOutcome::consumed_if(true);
  }
  switch (input_mode_) {
    case InputMode::Nida: return process_nida_key(keyval, keycode, modifiers);
    case InputMode::CharPick: return process_char_pick_key(keyval, keycode, modifiers);
    case InputMode::Roman: break;
  }
  return route_roman(keyval);
}

SessionOutcome ImeSession::route_roman(std::uint32_t keyval) {
  switch (keyval) {
    case keysym::space:
    case keysym::Down: return cycle_candidates(+1);
    case keysym::Up: return cycle_candidates(-1);
    case keysym::Left: return move_segment_focus(-1);
    case keysym::Right: return move_segment_focus(+1);
    case keysym::Tab: return handle_tab();
    case keysym::Return:
    case keysym::KP_Enter: return commit_selected_or_raw();
    case keysym::Escape: return escape();
    case keysym::BackSpace: return backspace();
    default: break;
  }
  if (keyval >= '0' && keyval <= '9') {
    // Keys follow the keyboard row: '1' is index 0, '9' is index 8 and '0' is index 9.
    const std::size_t index = keyval == '0' ? 9 : keyval - '1';
    return digit(index, static_cast<char32_t>(keyval));
  }
  // Space and the digits have been handled above, so what arrives here is letters and punctuation.
  if (keyval >= 0x21 && keyval <= 0x7E) return printable(static_cast<char32_t>(keyval), false);
  return SessionOutcome::consumed_if(false);
}

// An edit can outlast its segment, for instance when an engine replacement with segmentation 0
// drops the segments. Handlers call this before they index the choices with the edit's index; true
// means that the edit was stale and is now gone.
bool ImeSession::drop_stale_segment_edit() {
  if (!segment_edit_) return false;
  if (segmented_ && segment_edit_->index < segmented_->choices.size()) return false;
  segment_edit_.reset();
  return true;
}

// Needs an engaged segmented_ and an index within its choices. Calling it during an edit restarts
// the edit, and Escape then returns to this later state.
void ImeSession::begin_segment_edit(std::size_t index) {
  // Rows that retyping cleared belong to no composition. The edit (re)starts
  // from the composition as it is now, so its rows are read for it: they show
  // while it is edited and come back with it on Escape.
  if (phrase_candidates_.empty()) read_phrase_rows();
  // Only the edited segment's list is needed now. The others, in the
  // composition and in its saved copy alike, are read when looked at or
  // before the engine or history changes.
  read_deferred_list(index);
  // The copies are taken after the reads above, so the saved state includes the rows and the list
  // just read.
  segment_edit_ = SegmentEditState{segmented_->choices[index], index, true, *segmented_,
                                   phrase_candidates_, selected_phrase_};
}

SessionOutcome ImeSession::process_printable_deferred(char32_t c) { return printable(c, true); }

// Letters are lowered first, so "K" and "k" compose alike. With `deferred` the character is only
// appended to raw_, and the readings stay behind until recompute_now; a segment edit or a lone
// mark is still handled at once.
SessionOutcome ImeSession::printable(char32_t c, bool deferred) {
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  if (segment_edit_) {
    if (drop_stale_segment_edit()) return SessionOutcome::consumed_if(false);
    const std::size_t index = segment_edit_->index;
    // The first key of an edit starts from empty text and later ones append: on a segment "ban",
    // typing k then a gives "k", then "ka".
    std::string input =
        segment_edit_->replace_on_type ? std::string() : segmented_->choices[index].input;
    vanterol_support::append_utf8(input, c);
    replace_segment_input(index, std::move(input));
    selection_touched_ = true;
    // The edit is tested again, not assumed to have survived the replacement.
    if (segment_edit_) segment_edit_->replace_on_type = false;
    return SessionOutcome::consumed_if(true);
  }
  vanterol_support::append_utf8(raw_, c);
  // A lone mark is one byte, ASCII: no need to count the composition.
  const bool lone = is_lone_commit_char(c) && raw_.size() == 1;
  if (!deferred || lone) recompute_composition_state();
  // A lone mark with at most one candidate leaves nothing to choose, so it is committed without
  // waiting for Return. With more candidates it stays in the composition.
  if (lone && !segmented_ && candidates_.size() <= 1) {
    // The text is copied before reset() clears raw_.
    std::string text = (!candidates_.empty() && selected_ == 0) ? candidates_.front() : raw_;
    reset();
    return SessionOutcome{std::move(text), true, false};
  }
  return SessionOutcome::consumed_if(true);
}

// A digit selects a candidate when there is something to select, and is otherwise typed as text.
// With a page size of 5, '7' is index 6, lies outside the page and is typed.
SessionOutcome ImeSession::digit(std::size_t index, char32_t c) {
  // At least 1, because the page arithmetic below takes a remainder by it.
  const std::uint64_t page = std::max<std::uint64_t>(page_size_, 1);
  if (raw_.empty() || index >= page) return printable(c, false);
  if (segment_edit_) {
    pick_in_segment_edit(segment_edit_->index, index);
    selection_touched_ = true;
    return SessionOutcome::consumed_if(true);
  }
  if (segmented_) {
    if (segmented_->focused >= segmented_->choices.size()) return SessionOutcome::consumed_if(false);
    // A deferred choice holds just its first candidate, so without this read every digit but '1'
    // would find nothing.
    read_deferred_list(segmented_->focused);
    if (index < segmented_->choices[segmented_->focused].candidates.size()) {
      select_focused_segment_candidate(index);
      selection_touched_ = true;
    }
    return SessionOutcome::consumed_if(true);
  }
  if (candidates_.empty()) return printable(c, false);
  // Counts from the start of the page that holds the selection: with pages of 5 and selection 7,
  // '2' gives 7 - 2 + 1 = 6. A target past the end leaves the selection alone, yet the key is
  // consumed so that it does not end up in the text.
  const std::uint64_t target = selected_ - (selected_ % page) + index;
  if (target < candidates_.size()) {
    selected_ = target;
    selection_touched_ = true;
  }
  return SessionOutcome::consumed_if(true);
}

SessionOutcome ImeSession::backspace() {
  if (!segment_edit_) {
    if (raw_.empty()) return SessionOutcome::consumed_if(false);
    drop_last_scalar(raw_);
    recompute_composition_state();
    return SessionOutcome::consumed_if(true);
  }
  if (drop_stale_segment_edit()) return SessionOutcome::consumed_if(false);
  // Within an edit there are three cases: a segment with text loses its last character, an empty
  // first segment stays as it is, and any other empty segment is removed and the edit moves to the
  // one before it.
  const std::size_t k = segment_edit_->index;
  std::string input = segmented_->choices[k].input;
  if (!input.empty()) {
    drop_last_scalar(input);
    replace_segment_input(k, std::move(input));
    selection_touched_ = true;
    // After a deletion the next key must extend what is left, not replace it.
    if (segment_edit_) segment_edit_->replace_on_type = false;
    return SessionOutcome::consumed_if(true);
  }
  if (k == 0) return SessionOutcome::consumed_if(true);
  segmented_->choices.erase(segmented_->choices.begin() + static_cast<std::ptrdiff_t>(k));
  // The removed segment had no input, so the joined text does not change; the ranges are rebuilt,
  // and both copies of the raw text are set from the same result.
  raw_ = recompute_segment_ranges_and_raw(segmented_->choices);
  segmented_->raw = raw_;
  // A single remaining segment is no segmented composition, so the whole input is then read afresh
  // as a flat one.
  if (segmented_->choices.size() > 1) {
    segmented_->focused = k - 1;
    // The edit starts anew on the previous segment: the next printable key replaces its input, and
    // Escape no longer brings the removed segment back.
    begin_segment_edit(k - 1);
  } else {
    segmented_.reset();
    segment_edit_.reset();
    recompute_composition_state();
  }
  return SessionOutcome::consumed_if(true);
}

SessionOutcome ImeSession::escape() {
  // The edit is taken out first, so every path below leaves edit mode. A moved-from optional still
  // counts as engaged, hence the explicit reset.
  std::optional<SegmentEditState> edit = std::move(segment_edit_);
  segment_edit_.reset();
  if (!edit) {
    if (raw_.empty()) return SessionOutcome::consumed_if(false);
    // With no edit open, Escape discards the whole composition.
    reset();
    return SessionOutcome::consumed_if(true);
  }
  if (!segmented_ || edit->index >= segmented_->choices.size()) {
    return SessionOutcome::consumed_if(true);
  }
  // Put the whole composition back as it was when the edit began, so that a
  // re-split made during the edit leaves no trace in `raw`.
  SegmentedSession restored = std::move(edit->saved_session);
  if (edit->index < restored.choices.size()) {
    restored.choices[edit->index] = std::move(edit->saved);
  }
  restored.focused = edit->index;
  // raw_ is rebuilt from the restored inputs, because typing during the edit may have changed it.
  raw_ = recompute_segment_ranges_and_raw(restored.choices);
  restored.raw = raw_;
  segmented_ = std::move(restored);
  phrase_candidates_ = std::move(edit->saved_phrases);
  // The rows were just swapped for saved ones, so the flag is cleared as it is when the engine
  // changes.
  phrase_hints_live_ = false;
  selected_phrase_ = edit->saved_selected_phrase;
  return SessionOutcome::consumed_if(true);
}

// Turns the chosen phrase into the segmented composition, each segment holding the phrase's output
// as its one candidate and the first segment focused. An index past the rows changes nothing and
// is not consumed.
SessionOutcome ImeSession::select_phrase_candidate(std::uint64_t index) {
  if (index >= phrase_candidates_.size()) return SessionOutcome::consumed_if(false);
  const PhraseCandidate phrase = phrase_candidates_[index];
  std::vector<SegmentedChoice> choices;
  if (phrase.segments.empty()) {
    // A phrase without segments becomes one segment that spans the whole input.
    choices.push_back({raw_, {phrase.text}, 0, char_len(raw_), 0});
  } else {
    std::size_t start = 0;
    for (const auto& segment : phrase.segments) {
      // Ranges count characters, not bytes, and follow one another without gaps: inputs "khnhom"
      // and "ban" get 0 to 6 and 6 to 9.
      const std::size_t end = start + char_len(segment.input);
      choices.push_back({segment.input, {segment.output}, start, end, 0});
      start = end;
    }
  }
  selected_phrase_ = index;
  segmented_ = SegmentedSession{raw_, std::move(choices), 0};
  selection_touched_ = true;
  return SessionOutcome::consumed_if(true);
}

// --- commands

SessionOutcome ImeSession::process_command(const SessionCommand& cmd) {
  // One overload per command, so std::visit does not compile if a command is left without a
  // handler. Keys and phrase selection return their own outcome, the mode toggle reports itself
  // consumed, and the rest report unconsumed.
  struct Visitor {
    ImeSession& s;
    SessionOutcome operator()(const command::Key& k) {
      return s.process_key_event(k.keyval, k.keycode, k.modifiers);
    }
    SessionOutcome operator()(const command::SetInputMode& m) {
      s.set_input_mode(m.mode);
      return SessionOutcome::consumed_if(false);
    }
    SessionOutcome operator()(const command::ToggleInputMode&) {
      s.toggle_input_mode();
      return SessionOutcome::consumed_if(true);
    }
    SessionOutcome operator()(const command::FocusIn&) {
      s.focused_ = true;
      return SessionOutcome::consumed_if(false);
    }
    SessionOutcome operator()(const command::FocusOut&) {
      s.focus_out();
      return SessionOutcome::consumed_if(false);
    }
    SessionOutcome operator()(const command::Reset&) {
      s.reset();
      return SessionOutcome::consumed_if(false);
    }
    SessionOutcome operator()(const command::Enable&) {
      s.enabled_ = true;
      return SessionOutcome::consumed_if(false);
    }
    SessionOutcome operator()(const command::Disable&) {
      s.disable();
      return SessionOutcome::consumed_if(false);
    }
    SessionOutcome operator()(const command::SetCursorLocation& c) {
      s.cursor_ = CursorRect{c.x, c.y, c.width, c.height};
      return SessionOutcome::consumed_if(false);
    }
    SessionOutcome operator()(const command::SelectPhraseCandidate& p) {
      return s.select_phrase_candidate(p.index);
    }
  };
  return std::visit(Visitor{*this}, cmd);
}

// Catches up after process_printable_deferred: several characters can be appended first and then
// read once here.
SessionOutcome ImeSession::recompute_now() {
  if (raw_.empty()) return SessionOutcome::consumed_if(false);
  recompute_composition_state();
  return SessionOutcome::consumed_if(true);
}

// --- state operations

void ImeSession::reset() {
  raw_.clear();
  clear_readings();
}

void ImeSession::toggle_input_mode() {
  // Any mode other than Roman goes back to Roman, CharPick included, so toggling never enters
  // CharPick.
  input_mode_ = input_mode_ == InputMode::Roman ? InputMode::Nida : InputMode::Roman;
  reset();
}

void ImeSession::set_input_mode(InputMode mode) {
  // Setting the current mode again must not discard the composition.
  if (mode == input_mode_) return;
  input_mode_ = mode;
  reset();
}

void ImeSession::focus_out() {
  focused_ = false;
  reset();
}

void ImeSession::disable() {
  // Until Enable arrives, process_key_event hands every key back unconsumed.
  enabled_ = false;
  reset();
}

// --- engine replacement

// The deferred lists belong to the engine and history that read the
// composition: they are read before either changes, those of a segment
// edit's saved copy too (Escape puts it back).

void ImeSession::reset_history() {
  read_every_deferred_list();
  history_.clear();
}

// The composition survives the change: raw_ is kept and is not read again here. The deferred lists
// must be read before live_ is overwritten, since they belong to the old engine.
void ImeSession::replace_live_transliterator(EnginePtr live, std::uint8_t segmentation) {
  read_every_deferred_list();
  phrase_hints_live_ = false;
  raw_targets_.live = false;
  live_ = std::move(live);
  segmentation_ = segmentation;
  // Without segmentation the composition falls back to its flat list. An open segment edit is not
  // closed here; drop_stale_segment_edit catches it at the next key that edits text.
  if (segmentation == 0) segmented_.reset();
}

void ImeSession::replace_engines(EnginePtr live, EnginePtr commit_refiner,
                                 std::uint8_t segmentation) {
  read_every_deferred_list();
  phrase_hints_live_ = false;
  raw_targets_.live = false;
  live_ = std::move(live);
  commit_refiner_ = std::move(commit_refiner);
  // This variant takes no visible refiner, so the old one is let go; a refinement already running
  // holds its own reference.
  visible_refiner_.reset();
  segmentation_ = segmentation;
  if (segmentation == 0) segmented_.reset();
}

void ImeSession::replace_engines_with_refiners(EnginePtr live, EnginePtr visible_refiner,
                                               EnginePtr commit_refiner,
                                               std::uint8_t segmentation) {
  read_every_deferred_list();
  phrase_hints_live_ = false;
  raw_targets_.live = false;
  live_ = std::move(live);
  visible_refiner_ = visible_refiner ? share(std::move(visible_refiner)) : nullptr;
  commit_refiner_ = std::move(commit_refiner);
  segmentation_ = segmentation;
  if (segmentation == 0) segmented_.reset();
}

// Null turns the refiner off, since the commit tests the pointer before using it.
void ImeSession::set_commit_refiner(EnginePtr engine) { commit_refiner_ = std::move(engine); }

void ImeSession::set_visible_refiner(EnginePtr engine) {
  visible_refiner_ = share(std::move(engine));
}

// The limit counts characters, not bytes: 18 Khmer letters take 54 bytes in UTF-8 and still pass,
// while 19 do not.
bool should_persist_history_word(std::string_view word) { return char_len(word) < 19; }

}  // namespace vanterol_session
