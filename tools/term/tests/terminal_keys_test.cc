#include "vanterol/term/terminal_keys.h"

#include <gtest/gtest.h>

#include "vanterol/term/display_width.h"

namespace vanterol_term {
namespace {

namespace flag = vanterol_frontend::platform::modifier_flag;

struct Expected {
  std::uint16_t code;
  std::string characters;
  std::uint64_t flags;
};

TEST(TerminalDecoderTest, BytesBecomeMacKeys) {
  struct Case {
    const char* bytes;
    Expected key;
  };
  const Case cases[] = {
      {"a", {0, "a", 0}},
      {"A", {0, "A", flag::shift}},
      {"!", {18, "!", flag::shift}},
      {"\r", {mac_key::kReturn, "\r", 0}},
      {"\t", {mac_key::kTab, "\t", 0}},
      {" ", {mac_key::kSpace, " ", 0}},
      {"\x7f", {mac_key::kDelete, "\x7f", 0}},
      {"\x1b", {mac_key::kEscape, "\x1b", 0}},
      {"\x1b[A", {mac_key::kUp, "", 0}},
      {"\x1bOD", {mac_key::kLeft, "", 0}},
      {"\x1b[1;2C", {mac_key::kRight, "", flag::shift}},
      {"\x1b[5~", {mac_key::kPageUp, "", 0}},
      {"\x1b[6~", {mac_key::kPageDown, "", 0}},
      {"\x03", {8, "\x03", flag::control}},
      {"\x1bx", {7, "x", flag::option}},
      {"\x18k", {40, "k", flag::command}},
      {"\xE1\x9E\x80", {0, "\xE1\x9E\x80", 0}},
  };
  for (const Case& c : cases) {
    TerminalDecoder decoder;
    const auto inputs = decoder.feed(c.bytes);
    ASSERT_EQ(inputs.size(), 1u) << c.bytes;
    const auto& key = std::get<KeyEvent>(inputs[0]);
    EXPECT_EQ(key.keyCode, c.key.code) << c.bytes;
    EXPECT_EQ(key.characters.value_or("?"), c.key.characters) << c.bytes;
    EXPECT_EQ(key.modifierFlags, c.key.flags) << c.bytes;
  }
}

TEST(TerminalDecoderTest, HostKeysAndSplitInput) {
  TerminalDecoder decoder;
  auto inputs = decoder.feed("\x14\x11");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(std::get<HostCommand>(inputs[0]), HostCommand::switchField);
  EXPECT_EQ(std::get<HostCommand>(inputs[1]), HostCommand::quit);
  // A character or a sequence cut between two reads waits for its rest.
  EXPECT_TRUE(decoder.feed("\xE1\x9E").empty());
  inputs = decoder.feed("\x80\x1b[");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(std::get<KeyEvent>(inputs[0]).characters, "\xE1\x9E\x80");
  inputs = decoder.feed("B");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(std::get<KeyEvent>(inputs[0]).keyCode, mac_key::kDown);
  // The Command prefix applies to the next key only.
  inputs = decoder.feed("\x18qq");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(std::get<KeyEvent>(inputs[0]).modifierFlags, flag::command);
  EXPECT_EQ(std::get<KeyEvent>(inputs[1]).modifierFlags, 0u);
  // Unknown sequences and stray bytes type nothing.
  EXPECT_TRUE(decoder.feed("\x1b[99z\xff").empty());
}

TEST(KeyWordTest, WordsOfScripts) {
  struct Case {
    const char* word;
    Expected key;
  };
  const Case cases[] = {
      {"k", {40, "k", 0}},
      {"S-a", {0, "A", flag::shift}},
      {"1", {18, "1", 0}},
      {"space", {mac_key::kSpace, " ", 0}},
      {"Return", {mac_key::kReturn, "\r", 0}},
      {"BackSpace", {mac_key::kDelete, "\x7f", 0}},
      {"Escape", {mac_key::kEscape, "\x1b", 0}},
      {"Down", {mac_key::kDown, "", 0}},
      {"Next", {mac_key::kPageDown, "", 0}},
      {"S-Tab", {mac_key::kTab, "\t", flag::shift}},
      {"M-a", {0, "a", flag::option}},
      {"Cmd-c", {8, "c", flag::command}},
      {"C-S-x", {7, "\x18", flag::control | flag::shift}},
  };
  for (const Case& c : cases) {
    const auto key = key_from_word(c.word);
    ASSERT_TRUE(key) << c.word;
    EXPECT_EQ(key->keyCode, c.key.code) << c.word;
    EXPECT_EQ(key->characters.value_or("?"), c.key.characters) << c.word;
    EXPECT_EQ(key->modifierFlags, c.key.flags) << c.word;
  }
  for (const char* bad : {"", "Frobnicate", "ab", "S-", "\xff"}) {
    EXPECT_FALSE(key_from_word(bad)) << bad;
  }
}

TEST(DisplayWidthTest, CellsOfText) {
  struct Case {
    const char* text;
    std::size_t cells;
  };
  const Case cases[] = {
      {"", 0},
      {"khnhom", 6},
      {"\u1781\u17D2\u1789\u17BB\u17C6", 2},  // coeng and the vowel and sign marks take no cell
      {"\u1780\u17B6", 2},                    // a spacing vowel takes one
      {"\u4E2D\u6587", 4},
      {"a\u200Bb", 2},
      {"\xff", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.cells) << c.text;
  // Cutting keeps whole characters and the marks that belong to the last one.
  EXPECT_EQ(fit_width("\u1781\u17D2\u1789\u17BB\u17C6", 1), "\u1781\u17D2");
  EXPECT_EQ(fit_width("a\u4E2D", 2), "a");
  EXPECT_EQ(fit_width("abc", 5), "abc");
}

}  // namespace
}  // namespace vanterol_term
