/*
 * Checks how a written key word becomes a native key event, and which words are refused. A table
 * pairs each word with the key value, key code and modifiers expected of a US keyboard, and the
 * three are compared one by one so that a failure shows which is wrong. The refused words must
 * give no event at all.
 */
#include "vanterol/cli/key_words.h"

#include <gtest/gtest.h>

namespace vanterol_cli {
namespace {

using vanterol_session::NativeKeyEvent;
constexpr std::uint32_t kShift = vanterol_session::modifier::Shift;

TEST(KeyWords, WordsGiveTheEventsOfAUsKeyboard) {
  struct Case {
    std::string_view word;
    NativeKeyEvent event;
  };
  // Each event lists key value, key code and modifiers. Shift changes the value but not the code:
  // "1" gives '1' on key 2, while "S-1" and "!" both give '!' on key 2 with Shift.
  const Case cases[] = {
      {"k", {'k', 37, 0}},
      {"q", {'q', 16, 0}},
      {"m", {'m', 50, 0}},
      {"A", {'A', 30, kShift}},
      {"S-a", {'A', 30, kShift}},
      {"1", {'1', 2, 0}},
      {"0", {'0', 11, 0}},
      {"S-1", {'!', 2, kShift}},
      {"!", {'!', 2, kShift}},
      {"'", {'\'', 40, 0}},
      {"\"", {'"', 40, kShift}},
      {"`", {'`', 41, 0}},
      {"\\", {'\\', 43, 0}},
      {"/", {'/', 53, 0}},
      {"S-/", {'?', 53, kShift}},
      {".", {'.', 52, 0}},
      {"-", {'-', 12, 0}},
      {"S", {'S', 31, kShift}},
      {"space", {0x20, 57, 0}},
      {"Return", {0xFF0D, 28, 0}},
      {"BackSpace", {0xFF08, 14, 0}},
      {"Tab", {0xFF09, 15, 0}},
      {"S-Tab", {0xFF09, 15, kShift}},
      {"Left", {0xFF51, 105, 0}},
      {"Right", {0xFF53, 106, 0}},
      {"Up", {0xFF52, 103, 0}},
      {"Down", {0xFF54, 108, 0}},
      {"Escape", {0xFF1B, 1, 0}},
      {"Page_Up", {0xFF55, 104, 0}},
      {"Page_Down", {0xFF56, 109, 0}},
      {"Caps_Lock", {0xFFE5, 58, 0}},
      // The words vanterol-term reads, too.
      {"Prior", {0xFF55, 104, 0}},
      {"Next", {0xFF56, 109, 0}},
      {"Enter", {0xFF0D, 28, 0}},
      {"Home", {0xFF50, 102, 0}},
      {"Delete", {0xFFFF, 111, 0}},
      {"F1", {0xFFBE, 59, 0}},
      {"C-c", {'c', 46, vanterol_session::modifier::Control}},
      {"M-x", {'x', 45, vanterol_session::modifier::Mod1}},
      {"Cmd-v", {'v', 47, vanterol_session::modifier::Super}},
      // A character no US key carries keeps its code point and has no key.
      {"\xE1\x9E\x80", {0x1780, 0, 0}},
  };
  for (const Case& c : cases) {
    // Adds the word to every failure message in this round, since the numbers alone would not tell
    // which row failed.
    SCOPED_TRACE(c.word);
    const auto event = key_event_for_word(c.word);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->keyval, c.event.keyval);
    EXPECT_EQ(event->keycode, c.event.keycode);
    EXPECT_EQ(event->modifiers, c.event.modifiers);
  }
}

TEST(KeyWords, UnknownAndBrokenWordsGiveNothing) {
  // Names are case-sensitive, so "return" is unknown. A modifier needs exactly one key after it,
  // two letters are no key, and broken UTF-8 or a bare control character is refused.
  for (std::string_view word : {"", "return", "ab", "S-", "S-ab", "S-space2", "\xFF", "k\xC3",
                                "\t"}) {
    EXPECT_FALSE(key_event_for_word(word)) << word;
  }
}

}  // namespace
}  // namespace vanterol_cli
