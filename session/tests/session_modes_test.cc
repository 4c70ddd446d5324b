// NiDA typing and character pick through the session's key router.
#include <gtest/gtest.h>

#include "vanterol/testing/fake_engine.h"
#include "vanterol/session/ime_session.h"

namespace vanterol_session {
namespace {

// In this mode each key is settled by itself: the modifiers choose the level, and a key with a
// character there commits it at once. No composition is built and the engine is never asked.
TEST(SessionNida, KeysCommitTheirLevelAtOnce) {
  vanterol_testing::FakeWorld w;
  ImeSession s = ImeSession::new_with_input_mode(w.engine(), {}, InputMode::Nida);
  struct Case {
    std::uint32_t keyval, keycode, modifiers;
    std::optional<std::string> commit;
  };
  const Case cases[] = {
      {' ', 57, 0, "\u200B"},
      {' ', 57, modifier::Shift, " "},
      {' ', 57, modifier::Mod5, "\u00A0"},
      {'q', 16, modifier::Mod5, std::nullopt},       // no altgr row
      {'"', 0, modifier::Shift, "\""},  // the double quote falls back to key 4
      {keysym::Return, 28, 0, std::nullopt},
      {keysym::BackSpace, 14, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto out = s.process_key_event(c.keyval, c.keycode, c.modifiers);
    // A key is consumed exactly when it commits something; the others, such as Return, are left to
    // the application.
    EXPECT_EQ(out.consumed, c.commit.has_value()) << c.keyval;
    EXPECT_EQ(out.commit_text, c.commit) << c.keyval;
    EXPECT_FALSE(out.learned);
  }
  EXPECT_EQ(s.raw(), "");
  EXPECT_EQ(w.counts->total(), 0);
}

TEST(SessionCharPick, LettersListRelatedCharacters) {
  vanterol_testing::FakeWorld w;
  ImeSession s = ImeSession::new_with_input_mode(w.engine(), {}, InputMode::CharPick);
  EXPECT_TRUE(s.process_key_event('K', 0, modifier::Shift).consumed);
  const auto upper = s.candidates();
  // A second letter replaces the list instead of adding to an input, and case makes no difference,
  // so 'k' must give what 'K' gave.
  EXPECT_TRUE(s.process_key_event('k', 0, 0).consumed);
  EXPECT_EQ(s.candidates(), upper);
  ASSERT_FALSE(upper.empty());
  EXPECT_EQ(upper.front(), "\u1780");
  EXPECT_EQ(upper[1], "\u17D2\u1780");
  // Digits and Return pass through even while a list is showing, unlike in Roman mode, where they
  // pick or commit.
  EXPECT_FALSE(s.process_key_event('1', 0, 0).consumed);
  EXPECT_FALSE(s.process_key_event(keysym::Return, 0, 0).consumed);
  const auto snap = s.snapshot();
  // The letter only looks up characters, so it never shows as preedit text although the candidates
  // are listed.
  EXPECT_EQ(snap.preedit, "");
  EXPECT_EQ(snap.candidates, upper);
  EXPECT_EQ(snap.input_mode, InputMode::CharPick);
}

}  // namespace
}  // namespace vanterol_session
