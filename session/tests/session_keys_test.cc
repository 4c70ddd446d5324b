// Key routing, commands, digits, BackSpace, Escape and the lone-character commit.
#include <gtest/gtest.h>

#include "vanterol/testing/fake_engine.h"
#include "vanterol/session/ime_session.h"

namespace vanterol_session {
namespace {

using vanterol_testing::FakeWorld;

// Builds a Roman-mode session over the engine of `w`, with an empty second argument. The default
// page of 9 leaves '0' a typed character, so tests that need it to pick a candidate pass 10.
ImeSession make(const FakeWorld& w, std::uint64_t page = 9, std::uint8_t segmentation = 2) {
  return ImeSession::new_with_input_mode_and_options(w.engine(), {}, InputMode::Roman, page,
                                                     segmentation);
}

// The keycode is fixed at 0, so what these tests see depends on the keyval and modifiers alone.
SessionOutcome key(ImeSession& s, std::uint32_t keyval, std::uint32_t modifiers = 0) {
  return s.process_key_event(keyval, 0, modifiers);
}

// Sends one key per byte, so the text must be ASCII. The cast stops a negative char from widening
// into a huge keyval. Outcomes are dropped, so a commit on the way would show only as a shorter
// raw().
void type(ImeSession& s, std::string_view text) {
  for (char c : text) key(s, static_cast<unsigned char>(c));
}

TEST(SessionRouter, ModifierMaskLeavesKeysToTheApplication) {
  const std::uint32_t refused[] = {modifier::Control, modifier::Mod1, modifier::Super,
                                   modifier::Hyper,   modifier::Meta, modifier::Release};
  for (std::uint32_t mask : refused) {
    // A new session for each mask means the focus seen below can only come from that one refused
    // key.
    FakeWorld w;
    ImeSession s = make(w);
    const auto out = key(s, 'a', mask);
    EXPECT_FALSE(out.consumed) << std::hex << mask;
    EXPECT_TRUE(s.focused()) << "every key reaching an enabled session marks it focused";
    EXPECT_EQ(s.raw(), "");
  }
  // Shift and Mod5 are used to reach other characters, so they must not turn a key into an
  // application shortcut.
  for (std::uint32_t mask : {modifier::Shift, modifier::Mod5}) {
    FakeWorld w;
    ImeSession s = make(w);
    EXPECT_TRUE(key(s, 'a', mask).consumed);
    EXPECT_EQ(s.raw(), "a");
  }
}

// Disabling is stronger than a refused modifier: a refused key still marks the session focused,
// while a key sent to a disabled one leaves no trace. Enable then lets the same key through again.
TEST(SessionRouter, DisabledSessionIsNeitherConsumedNorFocused) {
  FakeWorld w;
  ImeSession s = make(w);
  s.process_command(command::Disable{});
  EXPECT_FALSE(key(s, 'a').consumed);
  EXPECT_FALSE(s.focused());
  s.process_command(command::Enable{});
  EXPECT_TRUE(key(s, 'a').consumed);
}

TEST(SessionRouter, CapsLockCyclesModesAndEmptiesTheComposition) {
  FakeWorld w;
  ImeSession s = make(w);
  type(s, "ab");
  EXPECT_TRUE(key(s, keysym::Caps_Lock).consumed);
  EXPECT_EQ(s.input_mode(), InputMode::Nida);
  EXPECT_EQ(s.raw(), "");
  EXPECT_TRUE(key(s, keysym::Caps_Lock).consumed);
  EXPECT_EQ(s.input_mode(), InputMode::Roman);
  // Caps Lock alone only swaps Roman and Nida here, so character pick has to be set directly
  // before its way out can be checked.
  s.set_input_mode(InputMode::CharPick);
  EXPECT_TRUE(key(s, keysym::Caps_Lock).consumed);
  EXPECT_EQ(s.input_mode(), InputMode::Roman) << "character pick returns to romanised mode";
}

// Runs the commands on one session, so each check starts from the state the previous one left and
// the order matters. A command can take effect and still report itself as not consumed, as FocusIn
// and SetCursorLocation do.
TEST(SessionCommands, ConsumedColumnAndEffects) {
  FakeWorld w;
  ImeSession s = make(w);
  type(s, "ab");
  EXPECT_FALSE(s.process_command(command::SetInputMode{InputMode::Roman}).consumed);
  EXPECT_EQ(s.raw(), "ab") << "setting the current mode does not reset";
  EXPECT_FALSE(s.process_command(command::SetInputMode{InputMode::Nida}).consumed);
  EXPECT_EQ(s.raw(), "");
  EXPECT_TRUE(s.process_command(command::ToggleInputMode{}).consumed);
  EXPECT_EQ(s.input_mode(), InputMode::Roman);
  EXPECT_FALSE(s.process_command(command::FocusIn{}).consumed);
  EXPECT_TRUE(s.focused());
  // Gives FocusOut a composition to drop; without this key the empty raw() below would prove
  // nothing.
  type(s, "x");
  EXPECT_FALSE(s.process_command(command::FocusOut{}).consumed);
  EXPECT_FALSE(s.focused());
  EXPECT_EQ(s.raw(), "");
  EXPECT_FALSE(s.process_command(command::SetCursorLocation{1, 2, 3, 4}).consumed);
  EXPECT_EQ(s.cursor(), (CursorRect{1, 2, 3, 4}));
  EXPECT_FALSE(s.process_command(command::Reset{}).consumed);
  // No phrase candidates exist at this point, so even index 0 is out of range and the command is
  // refused.
  EXPECT_FALSE(s.process_command(command::SelectPhraseCandidate{0}).consumed);
  EXPECT_TRUE(s.process_command(command::Key{'q', 0, 0}).consumed);
}

// The digit '0' stands for the tenth place on a page. With nine places there is no tenth, so the
// digit joins the input as "ab0"; with ten it picks index 9 and the input stays "ab".
TEST(SessionDigits, PageSizeDecidesWhetherZeroPicks) {
  FakeWorld w;
  std::vector<std::string> many;
  for (int i = 0; i < 15; ++i) many.push_back("c" + std::to_string(i));
  w.script->suggest["ab"] = many;
  {
    ImeSession s = make(w, 9);
    type(s, "ab");
    key(s, '0');
    EXPECT_EQ(s.raw(), "ab0");
  }
  {
    ImeSession s = make(w, 10);
    type(s, "ab");
    EXPECT_TRUE(key(s, '0').consumed);
    EXPECT_EQ(s.raw(), "ab");
    EXPECT_EQ(s.selected(), 9u);
    // A pick by digit counts as a deliberate choice, which the session records apart from the
    // index itself.
    EXPECT_TRUE(s.selection_touched());
  }
}

TEST(SessionDigits, PicksOnThePageOfTheSelection) {
  FakeWorld w;
  std::vector<std::string> many;
  for (int i = 0; i < 15; ++i) many.push_back("c" + std::to_string(i));
  w.script->suggest["ab"] = many;
  ImeSession s = make(w, 10);
  type(s, "ab");
  // Twelve steps from index 0 reach 12 without wrapping, since the list has 15 entries. That is on
  // the second page, which starts at index 10.
  for (int i = 0; i < 12; ++i) key(s, keysym::Down);
  ASSERT_EQ(s.selected(), 12u);
  // Digits count from the start of the current page: '3' gives 10 + 2 = 12, the entry already
  // selected, where the first page would have given 2.
  key(s, '3');
  EXPECT_EQ(s.selected(), 12u);
  key(s, '1');
  EXPECT_EQ(s.selected(), 10u);
  // '6' would be 10 + 5 = 15, one past the last index of 14. The key is still consumed, so it
  // neither moves the selection nor gets typed.
  EXPECT_TRUE(key(s, '6').consumed);
  EXPECT_EQ(s.selected(), 10u) << "a digit past the list selects nothing";
}

// Nothing is scripted for "abc", so there is no list to pick from and the digit extends the input.
TEST(SessionDigits, TypedWhenThereAreNoCandidates) {
  FakeWorld w;
  ImeSession s = make(w);
  type(s, "abc");
  key(s, '1');
  EXPECT_EQ(s.raw(), "abc1");
}

TEST(SessionLoneCharacter, CommitsAtOnceWithAtMostOneCandidate) {
  FakeWorld w;
  w.script->suggest["."] = {"\u17D4"};
  w.script->suggest[","] = {"a", "b"};
  ImeSession s = make(w);
  const auto out = key(s, '.');
  EXPECT_TRUE(out.consumed);
  EXPECT_EQ(out.commit_text, "\u17D4");
  EXPECT_FALSE(out.learned);
  EXPECT_EQ(s.raw(), "");
  // A lone character committed this way must not be learned, so the history stays empty as well as
  // the flag being false.
  EXPECT_TRUE(s.history().empty());

  EXPECT_FALSE(key(s, ',').commit_text.has_value()) << "two candidates keep it open";
  EXPECT_EQ(s.raw(), ",");
  // The comma is still open; unless it is cleared, '7' would not be the only character in the
  // composition.
  s.reset();
  EXPECT_EQ(key(s, '7').commit_text, "7") << "no candidate commits the character itself";
  // With "a" in front, the full stop is no longer alone, so it is appended although its own
  // scripted list has just one entry.
  type(s, "a");
  EXPECT_FALSE(key(s, '.').commit_text.has_value());
  EXPECT_EQ(s.raw(), "a.");
}

TEST(SessionEditing, BackSpaceRemovesWholeCharacters) {
  FakeWorld w;
  ImeSession s = make(w);
  EXPECT_FALSE(key(s, keysym::BackSpace).consumed);
  type(s, "ab");
  // The key router does not type non-ASCII keysyms, so the Khmer letter is put in directly. It
  // takes three bytes in UTF-8, and removing only the last byte would leave a broken string
  // instead of "ab".
  s.process_printable_deferred(U'\u1781');
  EXPECT_EQ(s.raw(), "ab\u1781");
  EXPECT_TRUE(key(s, keysym::BackSpace).consumed);
  EXPECT_EQ(s.raw(), "ab");
}

TEST(SessionEditing, SpaceAndEscapeOnEmptyComposition) {
  FakeWorld w;
  w.script->suggest["a"] = {"x", "y", "z"};
  ImeSession s = make(w);
  EXPECT_FALSE(key(s, ' ').consumed);
  EXPECT_FALSE(key(s, keysym::Escape).consumed);
  type(s, "a");
  // Space steps through the three candidates and wraps: 0 to 1, 1 to 2, then back to 0.
  for (std::uint64_t expected : {1u, 2u, 0u}) {
    EXPECT_TRUE(key(s, ' ').consumed);
    EXPECT_EQ(s.selected(), expected);
  }
  EXPECT_EQ(s.raw(), "a") << "space never enters the input";
  EXPECT_TRUE(key(s, keysym::Escape).consumed);
  EXPECT_EQ(s.raw(), "");
}

TEST(SessionEditing, UpperCaseLettersAreLowered) {
  FakeWorld w;
  ImeSession s = make(w);
  key(s, 'K', modifier::Shift);
  EXPECT_EQ(s.raw(), "k");
  EXPECT_FALSE(key(s, 0xFF55).consumed) << "Page Up is not a session key";
  EXPECT_FALSE(key(s, 0x1780).consumed) << "non-ASCII keysyms are not typed";
}

TEST(SessionPhrases, SelectPhraseCandidateBuildsOneChoicePerSegment) {
  FakeWorld w;
  w.script->phrases["abcd"] = {vanterol_testing::phrase({{"ab", "X"}, {"cd", "Y"}})};
  ImeSession s = make(w, 9, 0);
  type(s, "abcd");
  ASSERT_EQ(s.phrase_candidates().size(), 1u);
  // Only index 0 exists, so 1 is the first index out of range and must be refused before the valid
  // pick is tried.
  EXPECT_FALSE(s.process_command(command::SelectPhraseCandidate{1}).consumed);
  EXPECT_TRUE(s.process_command(command::SelectPhraseCandidate{0}).consumed);
  ASSERT_TRUE(s.segmented());
  ASSERT_EQ(s.segmented()->choices.size(), 2u);
  // A start is an offset into the whole input: "ab" covers 0 and 1, so "cd" begins at 2.
  EXPECT_EQ(s.segmented()->choices[1].start, 2u);
  // No suggestions are scripted for "cd", so its only candidate is the output the phrase itself
  // gave.
  EXPECT_EQ(s.segmented()->choices[1].candidates, (std::vector<std::string>{"Y"}));
  EXPECT_TRUE(s.selection_touched());
}

}  // namespace
}  // namespace vanterol_session
