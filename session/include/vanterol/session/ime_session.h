// The platform-neutral editing state of one client text field.
//
// An adapter drives it with key events (X11 keysym, evdev scan code, XKB
// modifiers) or commands and reads the visible state through `snapshot`. A
// session is used by one thread at a time and holds no locks; only the
// visible refiner is shared, so a refinement running outside the adapter's
// lock keeps its engine alive.
//
// Long compositions: the decoders' work grows with the length of what they
// read, so a composition longer than `kMaxDecodedChars` characters (a paste,
// in practice) is not decoded. Its keys are still taken and every letter stays
// in the composition, which shows the letters as typed with no candidates,
// phrases or segments and no refinement; Return commits them as typed, and
// BackSpace down to the limit decodes the composition again. Below the limit
// nothing changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vanterol/session/adapter_contract.h"
#include "vanterol/session/refinement.h"
#include "vanterol/session/segment_edit_mode.h"
#include "vanterol/session/segment_model.h"
#include "vanterol/session/snapshot.h"

namespace vanterol_session {

// Beyond any word or phrase anybody types in one go, and short enough that a
// key at this length stays well within the live decode budget.
inline constexpr std::size_t kMaxDecodedChars = 64;

using EnginePtr = std::unique_ptr<const Engine>;
using SharedEngine = std::shared_ptr<const Engine>;

class ImeSession;

struct ImeSessionBuilder {
  EnginePtr live;
  EnginePtr visible_refiner_engine;
  EnginePtr commit_refiner_engine;
  HistoryMap history;
  std::uint64_t page_size = 9;
  std::uint8_t segmentation = 2;
  InputMode input_mode = InputMode::Roman;

  ImeSessionBuilder visible_refiner(EnginePtr engine) &&;
  ImeSessionBuilder commit_refiner(EnginePtr engine) &&;
  ImeSession build() &&;
};

class ImeSession {
 public:
  // --- construction
  static ImeSession new_with_optional_refiners(EnginePtr live, EnginePtr visible_refiner,
                                               EnginePtr commit_refiner, HistoryMap history);
  static ImeSession new_(EnginePtr live, HistoryMap history);
  static ImeSession new_with_input_mode(EnginePtr live, HistoryMap history, InputMode mode);
  static ImeSession new_with_input_mode_and_options(EnginePtr live, HistoryMap history,
                                                    InputMode mode, std::uint64_t page_size,
                                                    std::uint8_t segmentation);
  static ImeSession new_with_commit_refiner(EnginePtr live, EnginePtr commit_refiner,
                                            HistoryMap history);
  static ImeSession new_with_commit_refiner_and_input_mode(EnginePtr live,
                                                           EnginePtr commit_refiner,
                                                           HistoryMap history, InputMode mode);
  static ImeSession new_with_commit_refiner_input_mode_and_options(
      EnginePtr live, EnginePtr commit_refiner, HistoryMap history, InputMode mode,
      std::uint64_t page_size, std::uint8_t segmentation);
  static ImeSession new_with_visible_and_commit_refiners(EnginePtr live,
                                                         EnginePtr visible_refiner,
                                                         EnginePtr commit_refiner,
                                                         HistoryMap history);
  static ImeSession new_with_visible_and_commit_refiners_input_mode_and_options(
      EnginePtr live, EnginePtr visible_refiner, EnginePtr commit_refiner, HistoryMap history,
      InputMode mode, std::uint64_t page_size, std::uint8_t segmentation);

  ImeSession(ImeSession&&) = default;
  ImeSession& operator=(ImeSession&&) = default;

  // --- keys and commands
  SessionOutcome process_native_key_event(const NativeKeyEvent& event);
  SessionOutcome process_key_event(std::uint32_t keyval, std::uint32_t keycode,
                                   std::uint32_t modifiers);
  SessionOutcome process_command(const SessionCommand& command);
  SessionOutcome process_printable_deferred(char32_t c);
  SessionOutcome recompute_now();

  // --- state operations
  void reset();
  void toggle_input_mode();
  void set_input_mode(InputMode mode);
  void focus_out();
  void disable();
  void reset_history();

  // --- engine replacement (nothing is recomputed)
  void replace_live_transliterator(EnginePtr live, std::uint8_t segmentation);
  void replace_engines(EnginePtr live, EnginePtr commit_refiner, std::uint8_t segmentation);
  void replace_engines_with_refiners(EnginePtr live, EnginePtr visible_refiner,
                                     EnginePtr commit_refiner, std::uint8_t segmentation);
  void set_commit_refiner(EnginePtr engine);
  void set_visible_refiner(EnginePtr engine);

  // --- composition (segmented_session.cc)
  void recompute_composition_state();
  SessionOutcome cycle_candidates(long long delta);
  SessionOutcome move_segment_focus(long long delta);
  SessionOutcome handle_tab();
  SessionOutcome focus_segment(std::size_t index);
  void select_focused_segment_candidate(std::size_t k);
  void replace_segment_input(std::size_t index, std::string input);
  void rebuild_segmented_session_from_observation();

  // --- commit (commit.cc)
  SessionOutcome commit_selected_or_raw();
  std::optional<std::vector<std::string>> refined_phrase_segments_for(
      const Engine& refiner, std::string_view input) const;

  // --- segmented refinement (refinement.cc)
  std::optional<RefineInputs> refine_inputs(std::string_view raw) const;
  bool apply_segmented_refinement(std::string_view raw, SegmentedRefinement refinement);
  bool refresh_segmented_preview(std::string_view raw);
  bool refine_segmented_with_visible_refiner(std::string_view raw);
  std::optional<std::string> apply_refined_candidate(std::string_view raw);

  // --- snapshot (snapshot.cc)
  SessionSnapshot snapshot() const;

  // --- field access, for the adapter, the refinement and tests
  const std::string& raw() const { return raw_; }
  const std::vector<std::string>& candidates() const { return candidates_; }
  std::uint64_t selected() const { return selected_; }
  const std::vector<PhraseCandidate>& phrase_candidates() const { return phrase_candidates_; }
  std::uint64_t selected_phrase() const { return selected_phrase_; }
  // Every segment's list read in (see read_deferred_lists).
  const std::optional<SegmentedSession>& segmented() const;
  // Whether the composition is segmented, reading nothing.
  bool is_segmented() const { return segmented_.has_value(); }
  const std::optional<SegmentEditState>& segment_edit() const { return segment_edit_; }
  const std::optional<std::vector<std::string>>& refined_segments() const {
    return refined_segments_;
  }
  const Engine& live() const { return *live_; }
  const SharedEngine& visible_refiner() const { return visible_refiner_; }
  const Engine* commit_refiner() const { return commit_refiner_.get(); }
  const HistoryMap& history() const { return history_; }
  std::uint64_t page_size() const { return page_size_; }
  std::uint8_t segmentation() const { return segmentation_; }
  bool enabled() const { return enabled_; }
  bool focused() const { return focused_; }
  bool selection_touched() const { return selection_touched_; }
  InputMode input_mode() const { return input_mode_; }
  CursorRect cursor() const { return cursor_; }

  // Mutable access for the refinement, which replaces whole lists at once.
  std::vector<std::string>& mutable_candidates() { return candidates_; }
  std::vector<PhraseCandidate>& mutable_phrase_candidates() {
    phrase_hints_live_ = false;
    return phrase_candidates_;
  }
  std::optional<SegmentedSession>& mutable_segmented();
  std::optional<std::vector<std::string>>& mutable_refined_segments() { return refined_segments_; }
  void set_selected(std::uint64_t index) { selected_ = index; }
  void set_selected_phrase(std::uint64_t index) { selected_phrase_ = index; }

 private:
  ImeSession() = default;

  SessionOutcome route_roman(std::uint32_t keyval);
  SessionOutcome printable(char32_t c, bool deferred);
  SessionOutcome digit(std::size_t index, char32_t c);
  SessionOutcome backspace();
  SessionOutcome escape();
  SessionOutcome select_phrase_candidate(std::uint64_t index);
  // True when the composition is too long to decode (see kMaxDecodedChars).
  bool beyond_decoding() const;
  // Drops everything read from the composition (lists, selections, segments,
  // the segment edit), keeping the composition itself.
  void clear_readings();
  // Drops a segment edit that has no segmented session or an index outside
  // it; true when one was dropped.
  bool drop_stale_segment_edit();
  // The acceptance checks that precede the Khmer and segment-count tests:
  // an answer when they decide, nothing when the refinement may go on.
  std::optional<bool> refinement_precheck(std::string_view raw) const;
  bool accept_refinement(SegmentedRefinement refinement);
  // A key reads only the focused segment's list (the first); the others are
  // read with the same engine and history the first time anything other
  // than the composition's first candidates is looked at, or before the
  // engine or history changes.
  void read_deferred_lists() const;
  void read_deferred_list(std::size_t index) const;
  // Those of the composition and of a segment edit's saved copy.
  void read_every_deferred_list();
  // The snapshot's steps: the segments (when segmented) and the rows' marks
  // and hints for the input `current`.
  void fill_segments(SessionSnapshot& snap) const;
  void fill_candidate_display(SessionSnapshot& snap, const std::string& current) const;
  // Starts (or restarts) editing segment `index`.
  void begin_segment_edit(std::size_t index);
  // Reads the phrase rows of `raw` afresh (none beyond decoding), first selected.
  void read_phrase_rows();
  // The live engine's phrase rows of `raw`, written over the rows held.
  void read_live_phrases();
  // Appends the segments the live engine reads in `text`, placed from `start`,
  // their lists deferred (one segment holding it all, its list read, when the
  // engine reads fewer than two).
  void append_read_segments(std::vector<SegmentedChoice>& choices, std::string text,
                            std::size_t start) const;
  // A digit pick in the edited segment `index`; see segmented_session.cc.
  void pick_in_segment_edit(std::size_t index, std::size_t k);
  // The letters of a segment's input that a reading covers, in characters.
  struct ReadingSpan {
    std::size_t first = 0;
    std::size_t length = 0;
  };
  // Where a spelling of `word` lies in `input`, looking from character
  // `from` on: at the start if one is there, else the longest found.
  std::optional<ReadingSpan> reading_span(std::string_view input, std::string_view word,
                                          std::size_t from) const;
  // Replaces segment `index` by the piece `span` read as `word` and the
  // letters around it read by the engine; the raw text stays as it was.
  void split_segment_at_reading(std::size_t index, ReadingSpan span, const std::string& word);

  // NiDA typing and character pick (nida.cc).
  SessionOutcome process_nida_key(std::uint32_t keyval, std::uint32_t keycode,
                                  std::uint32_t modifiers);
  SessionOutcome process_char_pick_key(std::uint32_t keyval, std::uint32_t keycode,
                                       std::uint32_t modifiers);

  std::string raw_;
  std::vector<std::string> candidates_;
  std::uint64_t selected_ = 0;
  std::vector<PhraseCandidate> phrase_candidates_;
  // What the live engine last decoded for the phrase rows, kept only so that
  // the next key writes over its room.
  std::vector<vanterol_core::decoder::DecodeCandidate> decoded_phrases_;
  std::uint64_t selected_phrase_ = 0;
  // Whether the phrase rows were read by the live engine as it is, so that
  // their hints are the ones it would give (not a refiner's, nor an earlier
  // engine's, nor rows put back or handed out for change).
  bool phrase_hints_live_ = false;
  // The live engine's exact-match targets of `input`, while `live` (the
  // engine that gave them is still the live one).
  struct KeptTargets {
    bool live = false;
    std::string input;
    std::vector<std::string> targets;
  };
  KeptTargets raw_targets_;
  // Mutable: deferred segment lists are read in through const access too.
  mutable std::optional<SegmentedSession> segmented_;
  std::optional<SegmentEditState> segment_edit_;
  std::optional<std::vector<std::string>> refined_segments_;
  EnginePtr live_;
  EnginePtr commit_refiner_;
  SharedEngine visible_refiner_;
  HistoryMap history_;
  std::uint64_t page_size_ = 9;
  std::uint8_t segmentation_ = 2;
  CursorRect cursor_;
  bool enabled_ = true;
  bool focused_ = false;
  bool selection_touched_ = false;
  InputMode input_mode_ = InputMode::Roman;
};

// True for words of fewer than 19 characters; for adapters that keep history
// beyond a session.
bool should_persist_history_word(std::string_view word);

}  // namespace vanterol_session
