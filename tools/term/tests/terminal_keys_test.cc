#include "vanterol/term/terminal_keys.h"

#include <gtest/gtest.h>

#include "vanterol/term/display_width.h"
#include "vanterol/term/graphemes.h"

namespace vanterol_term {
namespace {

namespace flag = vanterol_frontend::platform::modifier_flag;

std::uint16_t mac(std::string_view word) { return keys::named_key(word)->mac_keycode; }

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
      {"\r", {mac("Return"), "\r", 0}},
      {"\t", {mac("Tab"), "\t", 0}},
      {" ", {mac("space"), " ", 0}},
      {"\x7f", {mac("BackSpace"), "\x7f", 0}},
      {"\x1b", {mac("Escape"), "\x1b", 0}},
      {"\x1b[A", {mac("Up"), "", 0}},
      {"\x1bOD", {mac("Left"), "", 0}},
      {"\x1b[1;2C", {mac("Right"), "", flag::shift}},
      {"\x1b[5~", {mac("Prior"), "", 0}},
      {"\x1b[6~", {mac("Next"), "", 0}},
      {"\x19", {16, "\x19", flag::control}},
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
  EXPECT_EQ(std::get<KeyEvent>(inputs[0]).keyCode, mac("Down"));
  // The Command prefix applies to the next key only.
  inputs = decoder.feed("\x18qq");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(std::get<KeyEvent>(inputs[0]).modifierFlags, flag::command);
  EXPECT_EQ(std::get<KeyEvent>(inputs[1]).modifierFlags, 0u);
  // Ctrl-C quits as Ctrl-Q does.
  inputs = decoder.feed("\x03");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(std::get<HostCommand>(inputs[0]), HostCommand::quit);
  // A stray byte types nothing; an unknown sequence is passed on as a key
  // without a code that names it.
  inputs = decoder.feed("\x1b[99z\xff");
  ASSERT_EQ(inputs.size(), 1u);
  const auto& unknown = std::get<KeyEvent>(inputs[0]);
  EXPECT_EQ(unknown.keyCode, keys::kNoMacKeyCode);
  EXPECT_EQ(unknown.characters, "");
  EXPECT_EQ(key_name(unknown), "^[[99z");
}

TEST(TerminalDecoderTest, SequencesOfCommonTerminalsNameTheirKeys) {
  struct Case {
    const char* bytes;
    const char* key;  // the key table's word
    std::uint64_t flags;
  };
  const Case cases[] = {
      // xterm and tmux
      {"\x1b[3~", "Delete", 0},        {"\x1b[2~", "Insert", 0},
      {"\x1b[H", "Home", 0},           {"\x1b[F", "End", 0},
      {"\x1bOH", "Home", 0},           {"\x1bOF", "End", 0},
      {"\x1b[1~", "Home", 0},          {"\x1b[4~", "End", 0},  // tmux, the console
      {"\x1b[7~", "Home", 0},          {"\x1b[8~", "End", 0},  // rxvt
      {"\x1b[5~", "Prior", 0},         {"\x1b[6~", "Next", 0},
      {"\x1bOP", "F1", 0},             {"\x1bOS", "F4", 0},
      {"\x1b[11~", "F1", 0},           {"\x1b[15~", "F5", 0},
      {"\x1b[17~", "F6", 0},           {"\x1b[21~", "F10", 0},
      {"\x1b[23~", "F11", 0},          {"\x1b[24~", "F12", 0},
      {"\x1b[[A", "F1", 0},            {"\x1b[[E", "F5", 0},   // the Linux console
      {"\x1b[Z", "Tab", flag::shift},
      {"\x1bOM", "Return", 0},         // keypad Enter
      // xterm's modifiers: 2 Shift, 3 Alt, 5 Control, 6 Control-Shift, 9 Meta
      {"\x1b[3;5~", "Delete", flag::control},
      {"\x1b[1;2H", "Home", flag::shift},
      {"\x1b[1;3F", "End", flag::option},
      {"\x1b[1;6D", "Left", flag::control | flag::shift},
      {"\x1b[1;2P", "F1", flag::shift},
      {"\x1b[24;9~", "F12", flag::option},
      {"\x1b[6;5~", "Next", flag::control},
      {"\x1b\x1b[A", "Up", flag::option},  // ESC first: Option
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TerminalDecoder decoder;
    const auto inputs = decoder.feed(c.bytes);
    ASSERT_EQ(inputs.size(), 1u);
    const auto& key = std::get<KeyEvent>(inputs[0]);
    EXPECT_EQ(key_name(key), c.key);
    EXPECT_EQ(key.keyCode, mac(c.key));
    EXPECT_EQ(key.modifierFlags, c.flags);
    EXPECT_FALSE(decoder.due());
  }
  // The keypad in application mode types its characters.
  TerminalDecoder decoder;
  EXPECT_EQ(std::get<KeyEvent>(decoder.feed("\x1bOq").at(0)).characters, "1");
}

// Each input as a short word: the key's characters with "M-"/"C-" for
// Option/Control, "<code>" for a key without characters, or the command.
std::vector<std::string> words(const std::vector<TerminalInput>& inputs) {
  std::vector<std::string> out;
  for (const auto& input : inputs) {
    if (const auto* command = std::get_if<HostCommand>(&input)) {
      out.push_back(*command == HostCommand::quit ? "quit" : "switch");
      continue;
    }
    const auto& key = std::get<KeyEvent>(input);
    std::string w;
    if (key.modifierFlags & flag::option) w += "M-";
    if (key.modifierFlags & flag::control) w += "C-";
    const std::string chars = key.characters.value_or("");
    w += key.keyCode == mac("Return")   ? "Return"
         : key.keyCode == mac("BackSpace") ? "BackSpace"
         : key.keyCode == mac("Escape") ? "Escape"
         : chars.empty()                   ? "<" + std::to_string(key.keyCode) + ">"
                                           : chars;
    out.push_back(w);
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(TerminalDecoderTest, SequenceThatCannotContinueIsTypedAsItsKeys) {
  // Option-[ starts what looks like a control sequence; what follows it is
  // typed, and nothing after it is lost.
  TerminalDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b[").empty());
  EXPECT_TRUE(decoder.feed("1").empty());
  EXPECT_TRUE(decoder.feed("2").empty());
  EXPECT_EQ(words(decoder.feed("\r\x7f \x11")),
            (Strings{"M-[", "1", "2", "Return", "BackSpace", " ", "quit"}));
  EXPECT_FALSE(decoder.due()) << "nothing is held";
  EXPECT_EQ(words(decoder.feed("k")), Strings{"k"}) << "the next letter is not eaten";

  const struct {
    const char* bytes;
    Strings keys;
  } cases[] = {
      {"\x1b[12\x1b[A", {"M-[", "1", "2", "<126>"}},  // a new sequence ends the old
      {"\x1b[1 2", {"M-[", "1", " ", "2"}},  // a parameter after an intermediate byte
      {"\x1bO1", {"M-O", "1"}},              // SS3 takes its final byte at once
      {"\x1b[\xE1\x9E\x80", {"M-[", "\xE1\x9E\x80"}},
      {"\x1b[1;5A", {"C-<126>"}},  // complete sequences are unchanged
  };
  for (const auto& c : cases) {
    TerminalDecoder fresh;
    EXPECT_EQ(words(fresh.feed(c.bytes)), c.keys) << c.bytes;
    EXPECT_FALSE(fresh.due()) << c.bytes;
  }
}

TEST(TerminalDecoderTest, UnfinishedSequenceIsTypedWhenItTimesOut) {
  using Clock = TerminalDecoder::Clock;
  const Clock::time_point t0{std::chrono::seconds(100)};
  const auto ms = [&](int n) { return t0 + std::chrono::milliseconds(n); };
  TerminalDecoder decoder;
  EXPECT_FALSE(decoder.due());
  EXPECT_TRUE(decoder.feed("\x1b[", ms(0)).empty());
  EXPECT_TRUE(decoder.feed("1", ms(60)).empty());
  ASSERT_TRUE(decoder.due());
  EXPECT_EQ(*decoder.due(), ms(0) + TerminalDecoder::kSequenceTimeout)
      << "the time runs from the sequence's first byte";
  EXPECT_TRUE(decoder.expire(*decoder.due() - std::chrono::milliseconds(1)).empty());
  EXPECT_EQ(words(decoder.expire(*decoder.due())), (Strings{"M-[", "1"}));
  EXPECT_FALSE(decoder.due());

  // A later sequence gets its own time; a plain flush delivers at once.
  EXPECT_EQ(words(decoder.feed("x\x1bO", ms(500))), Strings{"x"});
  EXPECT_EQ(*decoder.due(), ms(500) + TerminalDecoder::kSequenceTimeout);
  EXPECT_EQ(words(decoder.flush()), Strings{"M-O"});
  // An unfinished character types nothing when it runs out of time.
  EXPECT_TRUE(decoder.feed("\xE1\x9E", ms(900)).empty());
  EXPECT_TRUE(decoder.expire(ms(1000)).empty());
  EXPECT_FALSE(decoder.due());
  EXPECT_EQ(words(decoder.feed("a", ms(1001))), Strings{"a"});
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
      {"space", {mac("space"), " ", 0}},
      {"Return", {mac("Return"), "\r", 0}},
      {"BackSpace", {mac("BackSpace"), "\x7f", 0}},
      {"Escape", {mac("Escape"), "\x1b", 0}},
      {"Down", {mac("Down"), "", 0}},
      {"Next", {mac("Next"), "", 0}},
      {"S-Tab", {mac("Tab"), "\t", flag::shift}},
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

TEST(GraphemesTest, BackSpaceTakesTheLastCharacterAsReadNotACodePoint) {
  struct Case {
    const char* text;
    std::size_t start;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 2},
      {"\u1780\u17B6", 0},                          // a vowel sign belongs to its letter
      {"\u1794\u178F\u17D2\u178F", 3},              // បត្ត: the subscript goes with its ត
      {"\u1781\u17D2\u1789\u17BB\u17C6", 0},        // ខ្ញុំ is one character
      {"\u1780\u1781\u17D2", 3},                    // a trailing coeng goes with its letter
      {"e\u0301", 0},                                // a combining accent
      {"a\U0001F44D\U0001F3FD", 1},                  // an emoji with its skin tone
      {"a\xff", 1},                                  // an invalid byte alone
  };
  for (const Case& c : cases) EXPECT_EQ(last_character_start(c.text), c.start) << c.text;
}

}  // namespace
}  // namespace vanterol_term
