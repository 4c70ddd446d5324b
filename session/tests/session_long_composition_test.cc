// A composition too long to decode keeps every letter and shows them as typed.
#include <gtest/gtest.h>

#include "vanterol/testing/fake_engine.h"
#include "vanterol/session/ime_session.h"

namespace vanterol_session {
namespace {

using vanterol_testing::FakeWorld;
using vanterol_testing::phrase;
using Strings = std::vector<std::string>;

void type(ImeSession& s, std::string_view text) {
  for (char c : text) s.process_key_event(static_cast<unsigned char>(c), 0, 0);
}

// Adds up the three engine calls that decode an input. Tests compare the sum before and after a
// step, so the calls made while typing up to the limit do not count against it.
int decodes(const FakeWorld& w) {
  return w.counts->suggest + w.counts->phrases + w.counts->observation;
}

// The longest input that is still decoded; one more letter crosses the limit. It is plain ASCII,
// so its length in bytes and in characters is the same.
const std::string kAtLimit(kMaxDecodedChars, 'a');

TEST(SessionLongComposition, LettersPastTheLimitAreKeptShownAsTypedAndNotDecoded) {
  FakeWorld w;
  w.script->suggest[kAtLimit] = {"X"};
  // Splitting the input after 40 letters gives the session a segmented view at the limit, so the
  // checks further down show that crossing it takes away segments as well as candidates.
  w.script->phrases[kAtLimit] = {phrase({{std::string(40, 'a'), "Y"}, {std::string(kMaxDecodedChars - 40, 'a'), "Z"}})};
  ImeSession s = ImeSession::new_with_input_mode_and_options(w.engine(), {}, InputMode::Roman, 10, 2);
  type(s, kAtLimit);
  ASSERT_EQ(s.candidates(), Strings{"X"}) << "the limit itself is still decoded";
  ASSERT_TRUE(s.segmented());

  // Taken after the limit itself was decoded, so any later rise must come from a key past it.
  const int before = decodes(w);
  const std::string rest = "bcd" + std::string(3 * kMaxDecodedChars, 'e');
  type(s, rest);
  EXPECT_EQ(decodes(w), before) << "no key past the limit decodes";
  EXPECT_EQ(s.raw(), kAtLimit + rest);
  const SessionSnapshot snap = s.snapshot();
  EXPECT_EQ(snap.composition, kAtLimit + rest);
  EXPECT_EQ(snap.preedit, kAtLimit + rest);
  EXPECT_TRUE(snap.candidates.empty());
  EXPECT_TRUE(snap.phrase_candidates.empty());
  EXPECT_TRUE(snap.segments.empty());
  EXPECT_FALSE(snap.segmented);

  // Space has nothing to cycle; Return commits exactly what was typed.
  EXPECT_FALSE(s.process_key_event(keysym::space, 0, 0).consumed);
  // With no candidate to choose, Return falls back to the raw letters. They are not learned, and
  // the composition is emptied as after any other commit here.
  const SessionOutcome commit = s.process_key_event(keysym::Return, 0, 0);
  ASSERT_TRUE(commit.commit_text);
  EXPECT_EQ(*commit.commit_text, kAtLimit + rest);
  EXPECT_FALSE(commit.learned);
  EXPECT_TRUE(s.raw().empty());
}

TEST(SessionLongComposition, KeysAndSnapshotsPastTheLimitAskTheEngineNothing) {
  // An adapter takes a snapshot after every key: past the limit neither may
  // hand the composition to the engine, whose every reading of it grows
  // with its length.
  FakeWorld w;
  ImeSession s = ImeSession::new_with_input_mode_and_options(w.engine(), {}, InputMode::Roman, 10, 2);
  // The extra "b" crosses the limit before the baseline is taken, so the 200 keys that follow all
  // land past it.
  type(s, kAtLimit + "b");
  const int before = w.counts->total();
  for (char c : std::string(200, 'c')) {
    s.process_key_event(static_cast<unsigned char>(c), 0, 0);
    (void)s.snapshot();
  }
  // Removing one of the 201 extra letters leaves 200, still past the limit, so BackSpace must not
  // ask the engine either.
  s.process_key_event(keysym::BackSpace, 0, 0);
  (void)s.snapshot();
  EXPECT_EQ(w.counts->total(), before);
  EXPECT_EQ(s.raw(), kAtLimit + "b" + std::string(199, 'c'));
}

TEST(SessionLongComposition, BackSpaceToTheLimitDecodesAgain) {
  FakeWorld w;
  w.script->suggest[kAtLimit] = {"X"};
  // A trap for the first BackSpace, which leaves the input one letter too long: if that input were
  // decoded, "W" would appear.
  w.script->suggest[kAtLimit + "b"] = {"W"};
  ImeSession s = ImeSession::new_with_input_mode_and_options(w.engine(), {}, InputMode::Roman, 10, 2);
  type(s, kAtLimit + "bb");
  EXPECT_TRUE(s.candidates().empty());
  s.process_key_event(keysym::BackSpace, 0, 0);
  EXPECT_TRUE(s.candidates().empty());
  // The second BackSpace brings the input to exactly the limit, where decoding resumes and "X"
  // returns without any new letter being typed.
  s.process_key_event(keysym::BackSpace, 0, 0);
  EXPECT_EQ(s.raw(), kAtLimit);
  EXPECT_EQ(s.candidates(), Strings{"X"});
}

TEST(SessionLongComposition, NoRefinementPastTheLimit) {
  FakeWorld w;
  const std::string raw = kAtLimit + "b";
  w.script->phrases[raw] = {phrase({{kAtLimit, "Y"}, {"b", "Z"}})};
  w.script->suggest[raw] = {"YZ"};
  // Phrases, suggestions and an observation are all scripted for this input, so each refinement
  // would have an answer to show if it asked. Empty results then come from the length alone.
  w.script->observations[raw].weighted_segments = {{kAtLimit, "Y", 9000}, {"b", "Z", 9000}};
  ImeSession s = ImeSession::new_with_visible_and_commit_refiners(w.engine(), w.engine(),
                                                                  w.engine(), {});
  type(s, raw);
  const int before = decodes(w);
  // The input passed is the session's own composition, so a mismatch between the two cannot
  // explain the refusals.
  EXPECT_FALSE(s.refine_inputs(raw));
  EXPECT_FALSE(s.refresh_segmented_preview(raw));
  EXPECT_FALSE(s.refine_segmented_with_visible_refiner(raw));
  EXPECT_FALSE(s.apply_refined_candidate(raw));
  EXPECT_EQ(decodes(w), before);
  EXPECT_FALSE(s.segmented());
  EXPECT_TRUE(s.candidates().empty());
  EXPECT_EQ(s.raw(), raw);
}

// The limit also applies to a single segment while it is being edited, and the segmented view
// survives crossing it.
TEST(SessionLongComposition, ASegmentRetypedPastTheLimitIsKeptAsTyped) {
  FakeWorld w;
  w.script->phrases["abcd"] = {phrase({{"ab", "P"}, {"cd", "Q"}})};
  ImeSession s = ImeSession::new_with_input_mode_and_options(w.engine(), {}, InputMode::Roman, 10, 2);
  type(s, "abcd");
  ASSERT_TRUE(s.segmented());
  s.process_key_event(keysym::Tab, 0, 0);  // edit the first segment
  // The first letters typed in the edit replace "ab" instead of extending it, so the segment now
  // holds exactly the limit.
  type(s, std::string(kMaxDecodedChars, 'x'));
  const int before = w.counts->suggest;
  type(s, "yz");
  EXPECT_EQ(w.counts->suggest, before);
  ASSERT_TRUE(s.segmented());
  const std::string segment = std::string(kMaxDecodedChars, 'x') + "yz";
  EXPECT_EQ(s.segmented()->choices[0].input, segment);
  // The typed letters stand in as the only candidate, so the segment is never left without one.
  EXPECT_EQ(s.segmented()->choices[0].candidates, Strings{segment});
  // Only the edited segment changes; "cd" keeps its place after it.
  EXPECT_EQ(s.raw(), segment + "cd");
}

}  // namespace
}  // namespace vanterol_session
