/*
 * Checks the key tables for codes that clash and the lookups and word parser for their answers.
 * The first test walks whole tables, so a new row is covered without a new case; the other two pin
 * chosen examples, including inputs that must find nothing. The tests share no state and can run
 * in any order.
 */
#include "vanterol/macos_imk/keys/key_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vanterol_macos_imk::keys {
namespace {

TEST(KeyTable, EveryNumberNamesOneKey) {
  // Two rows with one code would make a lookup answer the wrong key.
  std::set<std::uint32_t> keysyms, evdevs, macs, tildes;
  std::set<char> csis, consoles;
  for (const NamedKey& k : named_keys()) {
    SCOPED_TRACE(std::string(k.word));
    EXPECT_TRUE(keysyms.insert(k.keysym).second);
    EXPECT_TRUE(evdevs.insert(k.evdev).second);
    EXPECT_TRUE(macs.insert(k.mac_keycode).second);
    // Zero is the lookup's "not found", so this proves that no named key shares a code with a
    // character key.
    EXPECT_EQ(evdev_for_mac_printable(k.mac_keycode), 0u) << "a printable key's code";
    for (auto n : k.tilde) {
      // Zero marks an unused slot and recurs in many rows, so it is left out of the uniqueness
      // check.
      EXPECT_TRUE(n == 0 || tildes.insert(n).second);
    }
    EXPECT_TRUE(k.csi_final == 0 || csis.insert(k.csi_final).second);
    EXPECT_TRUE(k.console_final == 0 || consoles.insert(k.console_final).second);
    // Comparing addresses shows that the search ends at this very row and not at an earlier one
    // with the same word.
    EXPECT_EQ(named_key(k.word), &k);
    EXPECT_EQ(named_key_for_mac(k.mac_keycode), &k);
  }
  std::set<std::uint32_t> printable_macs;
  // 0x21 to 0x7E are the 94 visible ASCII characters: 47 keys with two characters each.
  for (int c = 0x21; c < 0x7F; ++c) {
    const auto us = us_key(static_cast<char>(c));
    ASSERT_TRUE(us) << static_cast<char>(c);
    // Only the unshifted character is counted, since its shifted partner has the same key code and
    // would fail the insert.
    if (!us->needs_shift) {
      EXPECT_TRUE(printable_macs.insert(us->mac_keycode).second) << static_cast<char>(c);
      EXPECT_FALSE(macs.contains(us->mac_keycode)) << static_cast<char>(c);
    }
    EXPECT_EQ(evdev_for_mac_printable(us->mac_keycode), us->evdev);
  }
  EXPECT_EQ(printable_macs.size(), 47u) << "the ANSI letter, digit and mark keys";
}

TEST(KeyTable, LookupsByEveryColumn) {
  EXPECT_EQ(named_key("Page_Up"), named_key("Prior"));
  EXPECT_EQ(named_key("Page_Down"), named_key("Next"));
  EXPECT_EQ(named_key("Enter"), named_key("Return"));
  EXPECT_EQ(named_key_for_mac(76), named_key("Return")) << "keypad Enter";
  // A macOS code of 0 is valid but belongs to the printable table.
  EXPECT_EQ(named_key_for_mac(0), nullptr) << "the A key is printable";
  EXPECT_EQ(named_key_for_mac(kNoMacKeyCode), nullptr);
  EXPECT_EQ(named_key_for_csi('H'), named_key("Home"));
  EXPECT_EQ(named_key_for_csi('P'), named_key("F1"));
  // Finals are case-sensitive: 'Z' is Tab, 'z' is nothing.
  EXPECT_EQ(named_key_for_csi('z'), nullptr);
  EXPECT_EQ(named_key_for_tilde(3), named_key("Delete"));
  EXPECT_EQ(named_key_for_tilde(7), named_key("Home"));
  EXPECT_EQ(named_key_for_tilde(24), named_key("F12"));
  // The numbers have gaps: F5 is 15 and F6 is 17.
  EXPECT_EQ(named_key_for_tilde(16), nullptr);
  EXPECT_EQ(named_key_for_console('E'), named_key("F5"));
  const auto k = us_key('K');
  ASSERT_TRUE(k);
  EXPECT_EQ(k->mac_keycode, 40);
  EXPECT_EQ(k->evdev, 37u);
  EXPECT_TRUE(k->needs_shift);
  EXPECT_FALSE(us_key(' '));
}

TEST(KeyWords, PrefixesNamedKeysAndCharacters) {
  struct Case {
    std::string_view word;
    std::string_view named;  // empty: a character
    char32_t character;
    KeyModifiers mods;
  };
  // "A" and "S-a" must come out alike, with the shifted character and the flag both set. "S" and
  // "-" show that parts of a prefix count as characters when they stand alone.
  const Case cases[] = {
      {"k", "", 'k', {}},
      {"A", "", 'A', {.shift = true}},
      {"S-a", "", 'A', {.shift = true}},
      {"S-1", "", '!', {.shift = true}},
      {"!", "", '!', {.shift = true}},
      {"S-A", "", 'A', {.shift = true}},
      {"C-c", "", 'c', {.control = true}},
      {"M-S-x", "", 'X', {.shift = true, .option = true}},
      {"Cmd-c", "", 'c', {.command = true}},
      {"S", "", 'S', {.shift = true}},
      {"-", "", '-', {}},
      {"\xE1\x9E\x80", "", 0x1780, {}},
      {" ", "space", 0, {}},
      {"Prior", "Prior", 0, {}},
      {"Page_Down", "Next", 0, {}},
      {"S-Tab", "Tab", 0, {.shift = true}},
      {"C-Home", "Home", 0, {.control = true}},
      {"F12", "F12", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    const auto key = parse_key_word(c.word);
    ASSERT_TRUE(key);
    if (c.named.empty()) {
      EXPECT_EQ(key->named, nullptr);
      EXPECT_EQ(key->character, c.character);
    } else {
      // Stops this test here on null, as the next line dereferences the pointer.
      ASSERT_NE(key->named, nullptr);
      EXPECT_EQ(key->named->word, c.named);
    }
    EXPECT_EQ(key->modifiers, c.mods);
  }
  // Each word breaks one rule: empty, wrong case, more than one character left, a bare prefix,
  // broken UTF-8, a control character, or a name past the end of the table.
  for (std::string_view word : {"", "return", "ab", "S-", "C-", "S-ab", "S-space2", "\xFF",
                                "k\xC3", "\t", "\x7f", "F13"}) {
    EXPECT_FALSE(parse_key_word(word)) << word;
  }
}

}  // namespace
}  // namespace vanterol_macos_imk::keys
