/*
 * Checks how a Mac key event becomes the session's key input: the key code is looked up first,
 * then the event's text decides, and the modifier flags are cut to 32 bits.
 */
#include "Input/keyval_mapping.h"

#include <gtest/gtest.h>

namespace vanterol_frontend {
namespace {

TEST(KeyvalMapping, TableKeysTextAndFallbacks) {
  struct Case {
    std::uint16_t code;
    std::optional<std::string_view> text;
    std::uint32_t keyval;
  };
  // A code in the table wins over its text: 123 gives 0xFF51 even with "x". Other codes take the
  // first scalar of the text; absent, empty or malformed UTF-8 text gives 0.
  const Case cases[] = {
      {36, "\r", 0xFF0D},       {76, "\x03", 0xFF0D},  // Return and keypad Enter agree
      {48, "\t", 0xFF09},       {49, " ", 0x20},      {51, "\x7f", 0xFF08},
      {53, "\x1b", 0xFF1B},     {116, std::nullopt, 0xFF55},  {121, "", 0xFF56},
      {123, "x", 0xFF51},       {124, "x", 0xFF53},   {125, "x", 0xFF54},
      {126, "x", 0xFF52},
      {40, "k", 'k'},           {40, "K", 'K'},        // the text decides, not the key
      {0, "\u00e5", 0xE5},      {7, "\U0001F600x", 0x1F600},  // first scalar only
      {115, "x", 0xFF50},       {119, "", 0xFF57},    {117, "", 0xFFFF},  // Home, End, Delete
      {122, std::nullopt, 0xFFBE}, {111, std::nullopt, 0xFFC9},  // F1, F12
      {10, std::nullopt, 0},    {10, "", 0},          {10, "\xff", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(keyvalForMacKeyCode(c.code, c.text), c.keyval);
  }
}

TEST(KeyvalMapping, EventTextFallsBackToUnmodifiedCharacters) {
  platform::KeyEvent e;
  e.keyCode = 0;
  e.characters = "\u00e5";  // Option-a
  e.charactersIgnoringModifiers = "a";
  // The extra bit lies above the low 32, so only the option flag may reach the session.
  e.modifierFlags = platform::modifier_flag::option | 0x1'0000'0000ull;
  EXPECT_EQ(sessionKeyInput(e),
            (SessionKeyInput{0xE5, 0, static_cast<std::uint32_t>(platform::modifier_flag::option)}));
  // Without characters, the unmodified text "a" supplies the key value.
  e.characters.reset();
  EXPECT_EQ(sessionKeyInput(e).keyval, 'a');
}

}  // namespace
}  // namespace vanterol_frontend
