// Segment editing as a user meets it: digits in and out of an edit, how an
// edit ends, stale edits, refinements that arrive meanwhile, and what the
// snapshot shows for the focused segment.
#include <gtest/gtest.h>

#include "vanterol/testing/fake_engine.h"
#include "vanterol/session/ime_session.h"
#include "vanterol/session/refinement.h"

namespace vanterol_session {
namespace {

using vanterol_testing::FakeWorld;
using vanterol_testing::phrase;
using Strings = std::vector<std::string>;

ImeSession make(const FakeWorld& w, InputMode mode = InputMode::Roman) {
  return ImeSession::new_with_input_mode_and_options(w.engine(), {}, mode, 10, 2);
}

void type(ImeSession& s, std::string_view text) {
  for (char c : text) s.process_key_event(static_cast<unsigned char>(c), 0, 0);
}

SessionOutcome key(ImeSession& s, std::uint32_t keyval) { return s.process_key_event(keyval, 0, 0); }

// "abcdef" split abc|def; the first segment offers "X" (spelt "abc") and "W"
// (spelt "ab"); after "ab" the engine splits "cdef" into cd|ef.
FakeWorld two_segments() {
  FakeWorld w;
  w.script->phrases["abcdef"] = {phrase({{"abc", "X"}, {"def", "Y"}})};
  w.script->suggest["abc"] = {"X", "W"};
  w.script->prefix[{"abcdef", "W"}] = "ab";
  w.script->prefix[{"abcdef", "X"}] = "abc";
  vanterol_core::decoder::observer::ShadowObservation split;
  split.weighted_segments = {{"cd", "M", 9000}, {"ef", "N", 9000}};
  w.script->observations["cdef"] = split;
  return w;
}

Strings inputs(const ImeSession& s) {
  Strings out;
  for (const auto& c : s.segmented()->choices) out.push_back(c.input);
  return out;
}

TEST(SegmentDigits, OutsideAnEditADigitChoosesAndSplitsTheRestAgain) {
  FakeWorld w = two_segments();
  ImeSession s = make(w);
  type(s, "abcdef");
  ASSERT_TRUE(s.segmented());
  EXPECT_TRUE(key(s, '2').consumed);  // "W", spelt "ab"
  EXPECT_EQ(inputs(s), (Strings{"ab", "cd", "ef"}));
  EXPECT_EQ(s.segmented()->choices[0].candidates[0], "W");
  EXPECT_EQ(s.raw(), "abcdef");
  EXPECT_TRUE(s.selection_touched());
}

TEST(SegmentDigits, DuringAnEditADigitOnlySelectsAndStillBarsRefinements) {
  FakeWorld w = two_segments();
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  EXPECT_TRUE(key(s, '2').consumed);
  EXPECT_EQ(inputs(s), (Strings{"abc", "def"}))
      << "no re-split during an edit for a reading with no spelling at the segment's start";
  EXPECT_EQ(s.segmented()->choices[0].selected, 1u);
  key(s, keysym::Tab);  // the edit ends; the choice stays the user's
  ASSERT_FALSE(s.segment_edit());
  EXPECT_TRUE(s.selection_touched());
  EXPECT_FALSE(s.refine_inputs("abcdef"));
}

TEST(SegmentDigits, DuringAnEditAReadingOfTheSegmentsStartLeavesTheRestAsSegments) {
  // "W" reads "ab" of the edited "abc": "c" becomes the next segment, read
  // as the engine reads it; "def" after it keeps its state.
  FakeWorld w = two_segments();
  w.script->prefix[{"abc", "W"}] = "ab";
  w.script->suggest["c"] = {"Z"};
  w.script->suggest["def"] = {"Y", "V"};
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  key(s, keysym::Right);
  key(s, keysym::Down);  // "V" for "def"
  key(s, keysym::Left);
  EXPECT_TRUE(key(s, '2').consumed);
  EXPECT_EQ(inputs(s), (Strings{"ab", "c", "def"}));
  EXPECT_EQ(s.segmented()->choices[0].candidates[0], "W");
  EXPECT_EQ(s.segmented()->choices[2].selected, 1u);
  EXPECT_EQ(s.raw(), "abcdef");
  EXPECT_EQ(s.segment_edit()->index, 0u);
  EXPECT_EQ(key(s, keysym::Return).commit_text, "WZV");
}

// A reading of the end or the middle of a segment, picked in an edit or
// outside one: the letters before it (and after it) stay as segments of their
// own, read as the engine reads them; "def" keeps its state.
TEST(SegmentDigits, APickOfTheSegmentsEndOrMiddleLeavesTheOtherLettersAsSegments) {
  const struct {
    const char* what;
    std::string spelling;  // W's spelling at the start of "bc"
    Strings inputs;
    std::string commit;
  } cases[] = {
      {"end", "bc", {"a", "bc", "def"}, "PWY"},
      {"middle", "b", {"a", "b", "c", "def"}, "PWQY"},
  };
  for (const auto& c : cases) {
    for (bool in_edit : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (in_edit ? " in an edit" : " outside an edit"));
      FakeWorld w;
      w.script->phrases["abcdef"] = {phrase({{"abc", "X"}, {"def", "Y"}})};
      w.script->suggest["abc"] = {"X", "W"};
      w.script->suggest["a"] = {"P"};
      w.script->suggest["c"] = {"Q"};
      w.script->prefix[{"bc", "W"}] = c.spelling;
      ImeSession s = make(w);
      type(s, "abcdef");
      if (in_edit) key(s, keysym::Tab);
      EXPECT_TRUE(key(s, '2').consumed);
      EXPECT_EQ(inputs(s), c.inputs);
      EXPECT_EQ(s.raw(), "abcdef");
      if (in_edit) {
        ASSERT_TRUE(s.segment_edit());
        key(s, keysym::Tab);
      }
      EXPECT_EQ(key(s, keysym::Return).commit_text, c.commit);
    }
  }
}

TEST(SegmentEditEnd, TabKeepsWhatWasTypedAndEscapeRestoresIt) {
  for (bool escape : {false, true}) {
    FakeWorld w = two_segments();
    ImeSession s = make(w);
    type(s, "abcdef");
    key(s, keysym::Tab);
    type(s, "xy");
    ASSERT_EQ(s.raw(), "xydef");
    EXPECT_TRUE(key(s, escape ? keysym::Escape : keysym::Tab).consumed);
    EXPECT_FALSE(s.segment_edit());
    EXPECT_EQ(s.raw(), escape ? "abcdef" : "xydef") << escape;
    EXPECT_EQ(inputs(s), escape ? (Strings{"abc", "def"}) : (Strings{"xy", "def"})) << escape;
    EXPECT_EQ(s.segmented()->raw, s.raw());
  }
}

TEST(SegmentEditEnd, EscapePutsTheFocusBackOnTheEditedSegment) {
  // A phrase chosen during the edit rebuilt the segments with the focus on
  // the first; Escape returns to the segment being edited.
  FakeWorld w = two_segments();
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  key(s, keysym::Right);
  ASSERT_EQ(s.segment_edit()->index, 1u);
  ASSERT_TRUE(s.process_command(command::SelectPhraseCandidate{0}).consumed);
  ASSERT_EQ(s.segmented()->focused, 0u);
  EXPECT_TRUE(key(s, keysym::Escape).consumed);
  EXPECT_EQ(s.snapshot().focused_segment_index, 1u);
  EXPECT_FALSE(s.segment_edit());
}

TEST(SegmentRetyping, LaterSegmentsFollowTheNewLength) {
  FakeWorld w;
  w.script->phrases["abcdef"] = {phrase({{"ab", "X"}, {"cd", "Y"}, {"ef", "Z"}})};
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  key(s, keysym::Right);
  type(s, "wxyz");  // "cd" becomes "wxyz"
  EXPECT_EQ(s.raw(), "abwxyzef");
  const auto& c = s.segmented()->choices;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1].start, 2u);
  EXPECT_EQ(c[1].end, 6u);
  EXPECT_EQ(c[2].start, 6u);
  EXPECT_EQ(c[2].end, 8u);
}

TEST(StaleSegmentEdit, APrintableKeyDropsItAndIsNotConsumed) {
  FakeWorld w = two_segments();
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  ASSERT_TRUE(s.segment_edit());
  s.replace_live_transliterator(w.engine(), 0);  // drops the segments, not the edit
  ASSERT_FALSE(s.segmented());
  const SessionOutcome out = key(s, 'g');
  EXPECT_FALSE(out.consumed);
  EXPECT_FALSE(out.commit_text);
  EXPECT_FALSE(s.segment_edit());
  EXPECT_EQ(s.raw(), "abcdef");
  EXPECT_TRUE(key(s, 'g').consumed) << "the next key types again";
  EXPECT_EQ(s.raw(), "abcdefg");
}

TEST(RefinementDuringAnEdit, IsNeitherStartedNorApplied) {
  FakeWorld live, refiner;
  live.script->phrases["abcdef"] = {phrase({{"abc", "X"}, {"def", "Y"}})};
  ImeSession s = ImeSession::new_with_visible_and_commit_refiners_input_mode_and_options(
      live.engine(), refiner.engine(), nullptr, {}, InputMode::Roman, 10, 2);
  type(s, "abcdef");
  ASSERT_TRUE(s.refine_inputs("abcdef")) << "outside an edit a refinement may start";
  key(s, keysym::Tab);
  EXPECT_FALSE(s.refine_inputs("abcdef"));

  // A refinement with as many segments, which would be taken outside an edit.
  SegmentedRefinement other;
  other.candidates = {"\u1780"};
  other.segmented = SegmentedSession{"abcdef",
                                     {{"ab", {"\u1781"}, 0, 2, 0}, {"cdef", {"\u1782"}, 2, 6, 0}},
                                     0};
  EXPECT_TRUE(s.apply_segmented_refinement("abcdef", other));
  EXPECT_EQ(inputs(s), (Strings{"abc", "def"}));
  EXPECT_TRUE(s.segment_edit());
}

TEST(SegmentSnapshot, HintsAreForTheFocusedSegmentsInput) {
  FakeWorld w = two_segments();
  w.script->exact_targets["abc"] = {"X"};
  w.script->roman_variants[{"abc", "X"}] = {"abc", "abcc"};
  w.script->roman_variants[{"abcdef", "X"}] = {"wrong"};
  ImeSession s = make(w);
  type(s, "abcdef");
  const auto snap = s.snapshot();
  ASSERT_EQ(snap.candidates, (Strings{"X", "W"}));
  EXPECT_EQ(snap.candidate_display[0].roman_hints, (Strings{"abc", "abcc"}));
  EXPECT_TRUE(snap.candidate_display[0].recommended);
  EXPECT_FALSE(snap.candidate_display[1].recommended);
}

TEST(LoneCharacter, ASegmentedCompositionIsNotCommitted) {
  // The engine splits the lone "-" into two segments: the composition stays
  // open although it has a single flat candidate.
  FakeWorld w;
  w.script->suggest["-"] = {"\u17D4"};
  w.script->phrases["-"] = {phrase({{"-", "A"}, {"-", "B"}})};
  ImeSession s = make(w);
  const SessionOutcome out = key(s, '-');
  EXPECT_TRUE(out.consumed);
  EXPECT_FALSE(out.commit_text);
  EXPECT_EQ(s.raw(), "-");
  EXPECT_TRUE(s.segmented());
}

TEST(CharacterPick, ALetterEmptiesTheRawInput) {
  FakeWorld w;
  ImeSession s = make(w, InputMode::CharPick);
  s.process_printable_deferred('a');  // deferred typing ignores the mode
  ASSERT_EQ(s.raw(), "a");
  EXPECT_TRUE(key(s, 'k').consumed);
  EXPECT_EQ(s.raw(), "");
  EXPECT_EQ(s.snapshot().preedit, "");
  EXPECT_FALSE(s.candidates().empty());
}

}  // namespace
}  // namespace vanterol_session
