// Recompute, segments, segment editing, commits and the snapshot.
#include <gtest/gtest.h>

#include "vanterol/testing/fake_engine.h"
#include "vanterol/testing/quiet_engine.h"
#include "vanterol/session/ime_session.h"

namespace vanterol_session {
namespace {

using vanterol_testing::FakeWorld;
using vanterol_testing::phrase;
using Strings = std::vector<std::string>;

// Segmentation 0 gives a flat session; the default 2 lets a phrase of several segments split the
// composition.
ImeSession make(const FakeWorld& w, std::uint8_t segmentation = 2) {
  return ImeSession::new_with_input_mode_and_options(w.engine(), {}, InputMode::Roman, 10,
                                                     segmentation);
}

void type(ImeSession& s, std::string_view text) {
  for (char c : text) s.process_key_event(static_cast<unsigned char>(c), 0, 0);
}

SessionOutcome key(ImeSession& s, std::uint32_t keyval) { return s.process_key_event(keyval, 0, 0); }

// Gives the pairs equal weight and does not check that their inputs make up any text, so tests can
// script observations that do not fit.
vanterol_core::decoder::observer::ShadowObservation observation(
    std::vector<std::pair<std::string, std::string>> segments) {
  vanterol_core::decoder::observer::ShadowObservation o;
  for (auto& [in, out] : segments) o.weighted_segments.push_back({in, out, 9000});
  return o;
}

TEST(SessionRecompute, EmptyInputAsksNothing) {
  FakeWorld w;
  ImeSession s = make(w);
  type(s, "a");
  key(s, keysym::BackSpace);
  // Typing "a" has already called the engine, so the total is taken after BackSpace and must stay
  // the same through both recompute calls.
  const int calls = w.counts->total();
  EXPECT_TRUE(s.recompute_now().consumed == false);
  s.recompute_composition_state();
  EXPECT_EQ(w.counts->total(), calls);
  EXPECT_TRUE(s.candidates().empty());
  EXPECT_FALSE(s.segmented());
}

TEST(SessionRecompute, CallCountsAndRangesOfAThreeSegmentPhrase) {
  FakeWorld w;
  w.script->phrases["abbccc"] = {phrase({{"a", "A"}, {"bb", "B"}, {"ccc", "C"}}),
                                 phrase({{"abbccc", "Z"}})};
  w.script->suggest["abbccc"] = {"ABC"};
  ImeSession s = make(w);
  s.process_printable_deferred('a');
  s.process_printable_deferred('b');
  s.process_printable_deferred('b');
  s.process_printable_deferred('c');
  s.process_printable_deferred('c');
  s.process_printable_deferred('c');
  EXPECT_EQ(w.counts->total(), 0) << "deferred letters do not recompute";
  s.recompute_now();
  // These counts must be checked before segmented() is called below, because that call reads the
  // lists still waiting. Here the two reads are "abbccc" and "a"; "bb" and "ccc" then bring the
  // count to four.
  EXPECT_EQ(w.counts->suggest, 2) << "the composition and its focused first segment";
  EXPECT_EQ(w.counts->exact_targets, 2);
  EXPECT_EQ(w.counts->phrases, 1);
  // Three segments of the first phrase plus one of the second.
  EXPECT_EQ(w.counts->roman_variants, 4);  // one per segment of every phrase
  ASSERT_TRUE(s.segmented());
  EXPECT_EQ(w.counts->suggest, 4) << "the other segments' lists, read when looked at";
  EXPECT_EQ(w.counts->exact_targets, 4);
  const auto& c = s.segmented()->choices;
  ASSERT_EQ(c.size(), 3u);
  // Ranges are half-open offsets into the raw input and leave no gaps: "a" is 0 to 1, "bb" 1 to 3,
  // "ccc" 3 to 6.
  EXPECT_EQ(c[0].start, 0u);
  EXPECT_EQ(c[0].end, 1u);
  EXPECT_EQ(c[1].start, 1u);
  EXPECT_EQ(c[1].end, 3u);
  EXPECT_EQ(c[2].start, 3u);
  EXPECT_EQ(c[2].end, 6u);
  EXPECT_EQ(c[0].candidates, Strings{"A"}) << "a segment without suggestions shows its output";
}

TEST(SessionRecompute, OneSegmentPhraseGivesNoSegmentation) {
  FakeWorld w;
  // A single segment would be the whole composition again, so the phrase stays as a phrase row and
  // the session remains flat.
  w.script->phrases["ab"] = {phrase({{"ab", "X"}})};
  ImeSession s = make(w);
  type(s, "ab");
  EXPECT_FALSE(s.segmented());
  EXPECT_EQ(s.phrase_candidates().size(), 1u);
}

TEST(SessionRecompute, ExactMatchesFirstAndDisplayForms) {
  FakeWorld w;
  const std::string k = "\u1780", kh = "\u1781";
  w.script->suggest["ka"] = {"x", k + " " + kh, k + kh, "y", kh};
  w.script->exact_targets["ka"] = {kh, "absent", "y"};
  ImeSession s = make(w);
  type(s, "ka");
  // Exact readings move to the front in the order of the suggestions, so "y" precedes kh although
  // the exact list has them the other way round. "absent" was never suggested and is not added.
  // The spaced form loses its space, becomes equal to k + kh and is kept once.
  EXPECT_EQ(s.candidates(), (Strings{"y", kh, "x", k + kh}));
}

TEST(SessionSegments, BuildSegmentChoiceKeepsPreferredFirstAndCapsAtTen) {
  FakeWorld w;
  Strings twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("s" + std::to_string(i));
  w.script->suggest["ab"] = twelve;
  const auto engine = w.engine();
  // The preferred "P" takes one of the ten places, leaving nine for s0 to s8. The end is the start
  // plus the input's length, 3 + 2 = 5.
  auto choice = build_segment_choice("ab", "P", 3, {}, *engine);
  ASSERT_EQ(choice.candidates.size(), 10u);
  EXPECT_EQ(choice.candidates[0], "P");
  EXPECT_EQ(choice.candidates[9], "s8");
  EXPECT_EQ(choice.end, 5u);
  // A preferred text already in the list is moved to the front and not repeated, so s0 comes
  // second.
  auto moved = build_segment_choice("ab", "s4", 0, {}, *engine);
  EXPECT_EQ(moved.candidates[0], "s4");
  EXPECT_EQ(moved.candidates[1], "s0");
  // With no preferred text and no scripted suggestion the input stands in for itself, so the list
  // is not empty.
  EXPECT_EQ(build_segment_choice("zz", std::nullopt, 0, {}, *engine).candidates, Strings{"zz"});
}

// Suggests what its inner engine does, and "remembered" as well while the
// history holds anything.
class HistoryShowingEngine final : public vanterol_testing::ForwardingEngine {
 public:
  using ForwardingEngine::ForwardingEngine;
  // The extra entry shows which history a list was read with: a read after reset_history would
  // lack "remembered".
  std::vector<std::string> suggest(std::string_view input,
                                   const HistoryMap& history) const override {
    auto out = ForwardingEngine::suggest(input, history);
    if (!history.empty()) out.push_back("remembered");
    return out;
  }
};

// A key reads the list of the focused (first) segment only. The others, read
// when first looked at, come from the engine and history of that key.
TEST(SessionSegments, ListsReadLaterAreThoseOfTheKey) {
  FakeWorld w;
  w.script->phrases["abcd"] = {phrase({{"ab", "A"}, {"cd", "C"}})};
  w.script->suggest["cd"] = {"D", "C"};
  FakeWorld other;
  other.script->suggest["cd"] = {"Q"};
  // Builds a new session for each case, because looking at the second segment's list once would
  // settle it and hide a late read from the wrong engine.
  const auto session = [&] {
    return ImeSession::new_with_input_mode_and_options(
        std::make_unique<HistoryShowingEngine>(std::shared_ptr<const Engine>(w.engine())),
        HistoryMap{{"C", 1}}, InputMode::Roman, 10, 2);
  };
  // The engine suggests D, C; the phrase's own reading C moves to the front, and "remembered"
  // follows because the history holds C. A read from the replacement engine would bring "Q"
  // instead.
  const Strings of_the_key{"C", "D", "remembered"};

  ImeSession focused = session();
  type(focused, "abcd");
  focused.focus_segment(1);
  EXPECT_EQ(focused.snapshot().candidates, of_the_key);

  ImeSession replaced = session();
  type(replaced, "abcd");
  // Passing 2 again keeps the segments in place; the second segment's list has not been looked at
  // yet, so this is where a read could go to the wrong engine.
  replaced.replace_live_transliterator(other.engine(), 2);
  EXPECT_EQ(replaced.segmented()->choices[1].candidates, of_the_key);

  ImeSession forgotten = session();
  type(forgotten, "abcd");
  forgotten.reset_history();
  EXPECT_EQ(forgotten.segmented()->choices[1].candidates, of_the_key);

  // A segment edit's saved copy, which Escape puts back, keeps its lists of
  // the key too.
  ImeSession edited_then_replaced = session();
  type(edited_then_replaced, "abcd");
  // Tab saves the composition while the second list is still unread, so the saved copy has to
  // carry the key's engine and history with it.
  key(edited_then_replaced, keysym::Tab);
  edited_then_replaced.replace_live_transliterator(other.engine(), 2);
  key(edited_then_replaced, keysym::Escape);
  EXPECT_EQ(edited_then_replaced.segmented()->choices[1].candidates, of_the_key);

  ImeSession edited_then_forgotten = session();
  type(edited_then_forgotten, "abcd");
  key(edited_then_forgotten, keysym::Tab);
  edited_then_forgotten.reset_history();
  key(edited_then_forgotten, keysym::Escape);
  EXPECT_EQ(edited_then_forgotten.segmented()->choices[1].candidates, of_the_key);
}

// A composition "abcdef" split abc|def, whose first segment offers a word
// spelled "ab" (shorter than its segment).
FakeWorld resplit_world() {
  FakeWorld w;
  w.script->phrases["abcdef"] = {phrase({{"abc", "X"}, {"def", "Y"}})};
  w.script->suggest["abc"] = {"X", "W"};
  w.script->prefix[{"abcdef", "W"}] = "ab";
  w.script->prefix[{"abcdef", "X"}] = "abc";
  // Keyed by what is left of the whole composition after "ab", not by the leftover "c" of the
  // first segment: the following "def" is split anew together with it.
  w.script->observations["cdef"] = observation({{"cd", "M"}, {"ef", "N"}});
  return w;
}

TEST(SessionSegments, ChoosingAShorterWordSplitsTheRestAgain) {
  FakeWorld w = resplit_world();
  w.script->suggest["cd"] = {"D", "M"};
  ImeSession s = make(w);
  type(s, "abcdef");
  ASSERT_TRUE(s.is_segmented());
  const int suggests = w.counts->suggest;
  EXPECT_TRUE(key(s, ' ').consumed);  // W: spelled "ab"
  // Compared before segmented() is called on the next line, since looking at the segments reads
  // the waiting lists and would raise the count.
  EXPECT_EQ(w.counts->suggest, suggests + 1) << "the new pieces' lists wait until looked at";
  const auto& c = s.segmented()->choices;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].input, "ab");
  EXPECT_EQ(c[0].candidates[0], "W");
  EXPECT_EQ(c[1].input, "cd");
  // The engine alone would give D, M. The observation read "cd" as M, so M is the preferred text
  // and goes first.
  EXPECT_EQ(c[1].candidates, (Strings{"M", "D"})) << "the observation's reading first";
  EXPECT_EQ(c[2].candidates, Strings{"N"});
  EXPECT_EQ(c[2].start, 4u);
  EXPECT_EQ(s.raw(), "abcdef") << "a re-split never changes the raw input";
  EXPECT_TRUE(s.selection_touched());
}

TEST(SessionSegments, ResplitTrustsOnlyPairsThatMakeUpTheRest) {
  FakeWorld w = resplit_world();
  // "cd" and "ex" have four letters together, as many as "cdef", so comparing lengths would let
  // them through; the joined text itself has to match.
  w.script->observations["cdef"] = observation({{"cd", "M"}, {"ex", "N"}});
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, ' ');
  const auto& c = s.segmented()->choices;
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].input, "cdef") << "pairs that do not make up the rest give one segment";
  EXPECT_EQ(s.raw(), "abcdef");
}

TEST(SessionSegments, ExactCoverChangesOnlyTheSelection) {
  FakeWorld w = resplit_world();
  // W now spells the whole first segment, so no letters are left over and the engine is not asked
  // for an observation. The list keeps its order and the selection moves to index 1, whereas a
  // re-split puts W at index 0.
  w.script->prefix[{"abcdef", "W"}] = "abc";
  ImeSession s = make(w);
  type(s, "abcdef");
  const int observations = w.counts->observation;
  key(s, ' ');
  EXPECT_EQ(s.segmented()->choices.size(), 2u);
  EXPECT_EQ(s.segmented()->choices[0].selected, 1u);
  EXPECT_EQ(w.counts->observation, observations);
}

TEST(SessionSegmentEdit, TabLeftRightAndRetyping) {
  FakeWorld w = resplit_world();
  ImeSession s = make(w);
  type(s, "abcdef");
  EXPECT_TRUE(key(s, keysym::Left).consumed) << "no edit: consumed, nothing moves";
  EXPECT_EQ(s.segmented()->focused, 0u);
  EXPECT_TRUE(key(s, keysym::Tab).consumed);
  ASSERT_TRUE(s.segment_edit());
  EXPECT_TRUE(key(s, keysym::Right).consumed);
  EXPECT_EQ(s.segmented()->focused, 1u);
  EXPECT_TRUE(key(s, keysym::Right).consumed);
  EXPECT_EQ(s.segmented()->focused, 1u) << "stays on the last segment";
  // The first letter typed after entering a segment replaces its text and the next is appended:
  // "def" becomes "g", then "gh". The end follows, 3 + 2 = 5.
  type(s, "gh");  // replaces "def" with "gh"
  EXPECT_EQ(s.raw(), "abcgh");
  EXPECT_EQ(s.segmented()->choices[1].candidates, Strings{"gh"});
  EXPECT_EQ(s.segmented()->choices[1].end, 5u);
  EXPECT_TRUE(key(s, keysym::Tab).consumed);
  EXPECT_FALSE(s.segment_edit());
}

TEST(SessionSegmentEdit, EscapeAfterAResplitRestoresTheWholeComposition) {
  FakeWorld w = resplit_world();
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  key(s, ' ');  // cycling during the edit re-splits to ab|cd|ef
  // The segments no longer match those the edit began with, so restoring one segment by its index
  // would mix two splits. Escape has to bring back the complete set, abc and def.
  ASSERT_EQ(s.segmented()->choices.size(), 3u);
  EXPECT_TRUE(key(s, keysym::Escape).consumed);
  EXPECT_EQ(s.raw(), "abcdef");
  ASSERT_EQ(s.segmented()->choices.size(), 2u);
  EXPECT_EQ(s.segmented()->choices[0].input, "abc");
  EXPECT_EQ(s.segmented()->choices[1].input, "def");
  EXPECT_FALSE(s.segment_edit());
}

TEST(SessionSegmentEdit, PhraseSelectionAfterRetypingCannotBringTheOldReadingBack) {
  FakeWorld w = resplit_world();
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  key(s, keysym::Right);
  type(s, "xy");
  EXPECT_EQ(s.raw(), "abcxy");
  // The row "XY" was a reading of "abcdef"; taking it now would commit Y for letters the user has
  // replaced by "xy". No phrase is scripted for "abcxy", so there is no row 0 and the command is
  // not consumed.
  EXPECT_FALSE(s.process_command(command::SelectPhraseCandidate{0}).consumed);
  const auto out = key(s, keysym::Return);
  EXPECT_EQ(out.commit_text, "Xxy");
}

// Two readings of "abcdef" as phrases, and one of the retyped "zcdef".
FakeWorld two_phrase_world() {
  FakeWorld w;
  w.script->phrases["abcdef"] = {phrase({{"abc", "X"}, {"def", "Y"}}),
                                 phrase({{"ab", "P"}, {"cdef", "Q"}})};
  // Reached by choosing "PQ", which splits ab and cdef, and then retyping "ab" as "z".
  w.script->phrases["zcdef"] = {phrase({{"z", "R"}, {"cdef", "Q"}})};
  return w;
}

// Reads the rows from the snapshot, so the tests compare what is shown to the user.
Strings phrase_texts(const ImeSession& s) {
  Strings out;
  for (const auto& p : s.snapshot().phrase_candidates) out.push_back(p.text);
  return out;
}

TEST(SessionSegmentEdit, EscapeAfterRetypingBringsThePhraseRowsBack) {
  FakeWorld w = two_phrase_world();
  ImeSession s = make(w);
  type(s, "abcdef");
  // Row 1 changes the split to ab and cdef, which is why "z" below leaves "cdef" standing. With
  // the split of row 0 the raw text would become "zdef".
  ASSERT_TRUE(s.process_command(command::SelectPhraseCandidate{1}).consumed);
  key(s, keysym::Tab);
  type(s, "z");  // retypes "ab"
  ASSERT_EQ(s.raw(), "zcdef");
  EXPECT_TRUE(phrase_texts(s).empty()) << "the old phrases would drop what was retyped";

  EXPECT_TRUE(key(s, keysym::Escape).consumed);
  EXPECT_EQ(s.raw(), "abcdef");
  EXPECT_EQ(phrase_texts(s), (Strings{"XY", "PQ"}));
  // Recomputing the phrases alone would put the selection back on row 0; the index 1 has to come
  // from the saved copy.
  EXPECT_EQ(s.snapshot().selected_phrase_index, 1u) << "the phrase selection comes back too";
  EXPECT_TRUE(s.process_command(command::SelectPhraseCandidate{0}).consumed);
  EXPECT_EQ(key(s, keysym::Return).commit_text, "XY");
}

TEST(SessionSegmentEdit, TabEndingAnEditShowsThePhrasesOfTheNewComposition) {
  FakeWorld w = two_phrase_world();
  ImeSession s = make(w);
  type(s, "abcdef");
  s.process_command(command::SelectPhraseCandidate{1});
  key(s, keysym::Tab);
  // The raw text is the same as when the edit began, so the rows and the chosen index stay as they
  // were.
  EXPECT_TRUE(key(s, keysym::Tab).consumed);  // nothing retyped
  EXPECT_EQ(phrase_texts(s), (Strings{"XY", "PQ"}));
  EXPECT_EQ(s.snapshot().selected_phrase_index, 1u) << "an edit that changed nothing keeps both";

  key(s, keysym::Tab);
  type(s, "z");
  EXPECT_TRUE(key(s, keysym::Tab).consumed);
  EXPECT_FALSE(s.segment_edit());
  EXPECT_EQ(s.raw(), "zcdef");
  EXPECT_EQ(phrase_texts(s), Strings{"RQ"});
  // Index 1 referred to the old list. The new composition has the single row "RQ", so the
  // selection starts again at 0.
  EXPECT_EQ(s.snapshot().selected_phrase_index, 0u);
  EXPECT_TRUE(s.process_command(command::SelectPhraseCandidate{0}).consumed);
  EXPECT_EQ(key(s, keysym::Return).commit_text, "RQ");
}

TEST(SessionSegmentEdit, BackSpaceOnAnEmptySegmentMovesTheEditLeft) {
  FakeWorld w;
  w.script->phrases["abcdef"] = {phrase({{"ab", "X"}, {"cd", "Y"}, {"ef", "Z"}})};
  ImeSession s = make(w);
  type(s, "abcdef");
  key(s, keysym::Tab);
  key(s, keysym::Right);
  key(s, keysym::Right);
  // BackSpace takes one letter at a time even on a segment just entered, unlike a typed letter,
  // which replaces it whole. Two presses empty "ef", and the empty segment stays until the third.
  key(s, keysym::BackSpace);
  key(s, keysym::BackSpace);
  EXPECT_EQ(s.raw(), "abcd");
  key(s, keysym::BackSpace);  // segment 2 empty: removed, edit moves to 1
  EXPECT_EQ(s.segmented()->choices.size(), 2u);
  EXPECT_EQ(s.segmented()->focused, 1u);
  EXPECT_EQ(s.segment_edit()->index, 1u);
  // Arriving on "cd" this way counts as entering it afresh, so the next letter would replace it
  // and not be appended.
  EXPECT_TRUE(s.segment_edit()->replace_on_type);
}

// Phrase rows belong to the composition shown with them: after BackSpace
// empties a segment and removes it (or focus moves after a retype), the
// rows are those of the text left, during the edit and after Escape.
TEST(SessionSegmentEdit, PhraseRowsFollowTheCompositionAfterAnEmptiedSegment) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> keys;  // after "abcdef", Tab and Right
    std::string raw;
    Strings rows;
  };
  // First case: three presses delete "d", "c" and then the empty segment, leaving "abef". Its row
  // is "XW", where joining the old readings of the segments left would give "XZ". Second case: "z"
  // replaces "cd", and Left then moves the edit to "ab", giving "abzef" and "XVZ".
  const std::vector<Case> cases = {
      {"BackSpace removes the emptied segment",
       {keysym::BackSpace, keysym::BackSpace, keysym::BackSpace},
       "abef",
       {"XW"}},
      {"focus moves after the segment was retyped", {'z', keysym::Left}, "abzef", {"XVZ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld w;
    w.script->phrases["abcdef"] = {phrase({{"ab", "X"}, {"cd", "Y"}, {"ef", "Z"}})};
    w.script->phrases["abef"] = {phrase({{"ab", "X"}, {"ef", "W"}})};
    w.script->phrases["abzef"] = {phrase({{"ab", "X"}, {"z", "V"}, {"ef", "Z"}})};
    ImeSession s = make(w);
    type(s, "abcdef");
    key(s, keysym::Tab);
    key(s, keysym::Right);
    for (std::uint32_t k : c.keys) key(s, k);
    ASSERT_TRUE(s.segment_edit());
    ASSERT_EQ(s.raw(), c.raw);
    EXPECT_EQ(phrase_texts(s), c.rows) << "during the edit";

    EXPECT_TRUE(key(s, keysym::Escape).consumed);
    // Escape does not return to "abcdef" here. Once the edit has moved to another segment, by Left
    // or by removing the empty one, the text of that moment is what Escape restores.
    EXPECT_EQ(s.raw(), c.raw);
    EXPECT_EQ(phrase_texts(s), c.rows) << "after Escape";
    // Choosing and committing the row shows that it belongs to the present segments and is not
    // merely displayed.
    EXPECT_TRUE(s.process_command(command::SelectPhraseCandidate{0}).consumed);
    EXPECT_EQ(key(s, keysym::Return).commit_text, c.rows.front());
  }
}

TEST(SessionRebuild, ObservationPairsMustMakeUpTheRawInput) {
  FakeWorld w;
  ImeSession s = make(w);
  type(s, "abcd");
  // Scripted after typing, so the keys saw no observation and the rebuild call alone produces the
  // segments.
  w.script->observations["abcd"] = observation({{"ab", "X"}, {"cd", "Y"}});
  s.rebuild_segmented_session_from_observation();
  ASSERT_TRUE(s.segmented());
  EXPECT_EQ(s.segmented()->choices.size(), 2u);
  // "ab" and "c" leave the "d" uncovered. The segments built just before are dropped, not kept,
  // and the session is flat again.
  w.script->observations["abcd"] = observation({{"ab", "X"}, {"c", "Y"}});
  s.rebuild_segmented_session_from_observation();
  EXPECT_FALSE(s.segmented());
}

TEST(SessionCommit, FlatRules) {
  FakeWorld w;
  w.script->suggest["ab"] = {"X", "Y"};
  w.script->suggest["cd"] = {"cd"};
  ImeSession s = make(w);
  // With nothing composed, Return is left for the application to handle.
  EXPECT_FALSE(key(s, keysym::Return).consumed);
  type(s, "abc");
  auto out = key(s, keysym::Return);
  // "abc" has no suggestion, so the raw letters are committed and nothing is learned.
  EXPECT_EQ(out.commit_text, "abc");
  EXPECT_FALSE(out.learned);
  for (int round = 1; round <= 2; ++round) {
    type(s, "ab");
    key(s, ' ');
    out = key(s, keysym::Return);
    EXPECT_EQ(out.commit_text, "Y");
    EXPECT_TRUE(out.learned);
    // The commit ends the composition, so each round types "ab" anew, and choosing Y once more
    // raises its count by one.
    EXPECT_EQ(s.history().at("Y"), static_cast<std::uint64_t>(round));
  }
  type(s, "cd");
  out = key(s, keysym::Return);
  EXPECT_EQ(out.commit_text, "cd");
  EXPECT_FALSE(out.learned) << "a roman echo teaches nothing";
}

TEST(SessionCommit, SegmentedPiecesAreLearnedOneByOne) {
  FakeWorld w;
  w.script->phrases["abcd"] = {phrase({{"ab", "A"}, {"cd", "B"}})};
  ImeSession s = make(w);
  type(s, "abcd");
  const auto out = key(s, keysym::Return);
  EXPECT_EQ(out.commit_text, "AB");
  EXPECT_EQ(s.history().count("A"), 1u);
  EXPECT_EQ(s.history().count("B"), 1u);
  // The joined text was put together from two choices, so it does not enter the history as a word.
  EXPECT_EQ(s.history().count("AB"), 0u);
}

TEST(SessionCommit, CommitRefinerSplitsARomanEcho) {
  FakeWorld live, refiner;
  live.script->suggest["abc"] = {"abc"};
  // The live list holds just the echo of the input, so on Return the commit refiner's pieces "P"
  // and "Q" replace it. They are then learned as separate pieces.
  refiner.script->observations["abc"] = observation({{"a", "P"}, {"bc", "Q"}});
  ImeSession s = ImeSession::new_with_commit_refiner_input_mode_and_options(
      live.engine(), refiner.engine(), {}, InputMode::Roman, 10, 0);
  type(s, "abc");
  const auto out = key(s, keysym::Return);
  EXPECT_EQ(out.commit_text, "PQ");
  EXPECT_EQ(s.history().count("P"), 1u);

  // The pieces are still in the observation, but a failure set on it makes them unusable, and the
  // echo is committed as typed.
  refiner.script->observations["abc"].weighted_failure = "low_confidence";
  type(s, "abc");
  EXPECT_EQ(key(s, keysym::Return).commit_text, "abc");
}

TEST(SessionCommit, HistoryWordLength) {
  EXPECT_TRUE(should_persist_history_word(std::string(18, 'a')));
  EXPECT_FALSE(should_persist_history_word(std::string(19, 'a')));
  // Eighteen Khmer letters take 54 bytes in UTF-8 and still pass, so the limit of 18 counts
  // characters and not bytes.
  std::string khmer;
  for (int i = 0; i < 18; ++i) khmer += "\u1780";
  EXPECT_TRUE(should_persist_history_word(khmer));
}

TEST(SessionSnapshot, FreshFlatAndSegmented) {
  FakeWorld w;
  ImeSession s = make(w);
  SessionSnapshot fresh = s.snapshot();
  EXPECT_FALSE(fresh.selected_index);
  EXPECT_FALSE(fresh.focused_segment_index);
  EXPECT_TRUE(fresh.enabled);
  EXPECT_FALSE(fresh.focused);
  EXPECT_EQ(fresh.input_mode, InputMode::Roman);

  w.script->suggest["ab"] = {"ab", "K"};
  w.script->exact_targets["ab"] = {"K"};
  // Four spellings are scripted but a row shows at most three, so "abab" is left out below.
  w.script->roman_variants[{"ab", "K"}] = {"ab", "abb", "aab", "abab"};
  type(s, "ab");
  const auto flat = s.snapshot();
  EXPECT_EQ(flat.selected_index, 0u);
  EXPECT_EQ(flat.composition, "ab");
  EXPECT_FALSE(flat.segmented);
  ASSERT_EQ(flat.candidate_display.size(), 2u);
  // The exact reading moves ahead of the echo.
  EXPECT_EQ(flat.candidates, (Strings{"K", "ab"}));
  EXPECT_TRUE(flat.candidate_display[0].recommended);
  EXPECT_EQ(flat.candidate_display[0].roman_hints, (Strings{"ab", "abb", "aab"}));
  // The echo equals the typed letters and is marked as such; the recommendation goes to K, the
  // exact reading.
  EXPECT_TRUE(flat.candidate_display[1].matches_input);
  EXPECT_FALSE(flat.candidate_display[1].recommended);
}

// A row's hints may come from the phrase row with the same reading only
// while the phrase rows are the live engine's own.
TEST(SessionSnapshot, RowHintsFollowTheLiveEngine) {
  FakeWorld w, other;
  w.script->suggest["ab"] = {"K"};
  w.script->phrases["ab"] = {phrase({{"ab", "K"}})};
  w.script->roman_variants[{"ab", "K"}] = {"live"};
  other.script->roman_variants[{"ab", "K"}] = {"replaced"};
  const auto hints = [](const ImeSession& s) { return s.snapshot().candidate_display.at(0).roman_hints; };

  ImeSession replaced = make(w);
  type(replaced, "ab");
  EXPECT_EQ(hints(replaced), Strings{"live"});
  // The row K stays although the new engine suggests nothing, but its phrase row came from the old
  // engine. The hints therefore have to be asked of the new one.
  replaced.replace_live_transliterator(other.engine(), 2);
  EXPECT_EQ(hints(replaced), Strings{"replaced"});

  ImeSession refined = make(w);
  type(refined, "ab");
  SegmentedRefinement r;
  r.candidates = {"K"};
  r.phrase_candidates = {PhraseCandidate{"K", {{"ab", "K", {"refiner"}}}}};
  refined.apply_segmented_refinement("ab", r);
  // Without this check the test could pass on a refused refinement, since the rows would still be
  // the live engine's and give "live" as well.
  ASSERT_EQ(refined.phrase_candidates(), r.phrase_candidates);
  EXPECT_EQ(hints(refined), Strings{"live"});
}

// The exact readings marked are the live engine's for the input shown: the
// focused segment's, not the whole composition's, and the replacement
// engine's once it is live.
TEST(SessionSnapshot, ExactMarksFollowTheLiveEngineAndInput) {
  FakeWorld w, other;
  w.script->suggest["ab"] = {"ab", "K"};
  w.script->exact_targets["ab"] = {"K"};
  // Looks at the selected row, or the first if none is selected. K is moved ahead of the echo as
  // an exact reading, so that row is K.
  const auto marked = [](const ImeSession& s) {
    const auto snap = s.snapshot();
    return snap.candidate_display.at(snap.selected_index.value_or(0)).recommended;
  };

  ImeSession flat = make(w, 0);
  type(flat, "ab");
  EXPECT_TRUE(marked(flat));
  // The other engine has no exact readings scripted, so the mark goes even though the composition
  // was not typed again.
  flat.replace_live_transliterator(other.engine(), 0);
  EXPECT_FALSE(marked(flat));

  w.script->phrases["abcd"] = {phrase({{"ab", "K"}, {"cd", "L"}})};
  // The whole input has no exact reading while "ab" has K, so a mark on the selected row can come
  // from the focused segment alone.
  w.script->exact_targets["abcd"] = {};
  ImeSession segmented = make(w);
  type(segmented, "abcd");
  ASSERT_TRUE(segmented.snapshot().segmented);
  EXPECT_TRUE(marked(segmented));
}

TEST(SessionSnapshot, SegmentedComposition) {
  FakeWorld w;
  w.script->phrases["abcd"] = {phrase({{"ab", "a0"}, {"cd", ""}})};
  w.script->suggest["ab"] = {"a0", "a1"};
  ImeSession s = make(w);
  type(s, "abcd");
  key(s, ' ');
  // choice 2 has the candidate "" only (its preferred output is empty)
  const auto snap = s.snapshot();
  // The composition joins the selected texts, "a1" and the empty one. An empty phrase output
  // counts as a given reading, so the letters "cd" do not take its place.
  EXPECT_EQ(snap.composition, "a1");
  ASSERT_EQ(snap.segments.size(), 2u);
  EXPECT_EQ(snap.segments[0], (SegmentPreviewEntry{"a1", "ab", true}));
  EXPECT_EQ(snap.segments[1], (SegmentPreviewEntry{"", "cd", false}));
  EXPECT_EQ(snap.focused_segment_index, 0u);
}

}  // namespace
}  // namespace vanterol_session
