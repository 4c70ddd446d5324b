#include "Platform/plain_text_field.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vanterol_frontend::platform {
namespace {

TEST(PlainTextField, KeysPassedOnEditTheDocumentAsATextFieldDoes) {
  struct Case {
    std::string before;
    std::uint16_t code;
    std::optional<std::string> characters;
    std::string after;
  };
  const Case cases[] = {
      {"ក", 36, "\r", "ក\n"},      {"ក", 76, "\x03", "ក\n"},  // Return and keypad Enter
      {"ក", 48, "\t", "ក\t"},
      {"កខ", 51, "\x7f", "ក"},     // a whole three-byte letter, not its last byte
      {"ab", 51, "\x7f", "a"},     {"", 51, "\x7f", ""},
      {"ក", 53, "\x1b", "ក"},      {"ក", 116, std::nullopt, "ក"},  // Escape, Page Up
      {"ក", 123, "x", "ក"},        {"ក", 126, "x", "ក"},  // arrows type nothing
      {"ក", 115, "\uF729", "ក"},  {"ក", 117, "\uF728", "ក"},  // Home, forward Delete
      {"ក", 122, "\uF704", "ក"},  {"ក", 49, " ", "ក "},      // F1; Space types itself
      {"ក", 40, "k", "កk"},        {"ក", 40, std::nullopt, "ក"},
  };
  for (const Case& c : cases) {
    std::string document = c.before;
    KeyEvent event;
    event.keyCode = c.code;
    event.characters = c.characters;
    applyKeyToPlainText(document, event);
    EXPECT_EQ(document, c.after) << "key " << c.code << " on \"" << c.before << "\"";
  }
}

}  // namespace
}  // namespace vanterol_frontend::platform
