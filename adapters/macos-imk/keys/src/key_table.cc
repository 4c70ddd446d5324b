/*
 * Translates key words, macOS key codes, evdev codes and terminal sequence numbers into one
 * another by scanning two constant tables. Keys with a word of their own sit in kNamedKeys, which
 * find_named searches by one column at a time; the character keys of the US layout sit in
 * kPrintable. parse_key_word joins the two: it strips modifier prefixes, tries the named keys,
 * then takes what is left as a single character and settles its Shift from the US layout. The
 * tables are constexpr, so returned pointers stay valid for the whole run and the lookups need no
 * setup or order.
 */
#include "vanterol/macos_imk/keys/key_table.h"

#include <array>

#include "vanterol/support/utf8.h"

namespace vanterol_macos_imk::keys {

namespace {

// word, keysym, evdev, macOS key code, characters, terminal: CSI/SS3 final,
// ESC [ N ~ numbers, console final.
constexpr NamedKey kNamedKeys[] = {
    {"space", keysym::space, 57, 49, " "},
    {"Return", keysym::Return, 28, 36, "\r"},
    {"BackSpace", keysym::BackSpace, 14, 51, "\x7f"},
    // ESC [ Z is Shift-Tab: the reader adds the Shift.
    {"Tab", keysym::Tab, 15, 48, "\t", 'Z'},
    {"Escape", keysym::Escape, 1, 53, "\x1b"},
    {"Left", keysym::Left, 105, 123, "", 'D'},
    {"Right", keysym::Right, 106, 124, "", 'C'},
    {"Up", keysym::Up, 103, 126, "", 'A'},
    {"Down", keysym::Down, 108, 125, "", 'B'},
    {"Prior", keysym::Prior, 104, 116, "", 0, {5, 0}},
    {"Next", keysym::Next, 109, 121, "", 0, {6, 0}},
    // Home and End: xterm's H and F, the console's and tmux's 1~ and 4~, rxvt's 7~ and 8~.
    {"Home", keysym::Home, 102, 115, "", 'H', {1, 7}},
    {"End", keysym::End, 107, 119, "", 'F', {4, 8}},
    // The Mac keyboard's Help key sits where Insert is.
    {"Insert", keysym::Insert, 110, 114, "", 0, {2, 0}},
    {"Delete", keysym::Delete, 111, 117, "", 0, {3, 0}},
    {"F1", keysym::F1, 59, 122, "", 'P', {11, 0}, 'A'},
    {"F2", keysym::F1 + 1, 60, 120, "", 'Q', {12, 0}, 'B'},
    {"F3", keysym::F1 + 2, 61, 99, "", 'R', {13, 0}, 'C'},
    {"F4", keysym::F1 + 3, 62, 118, "", 'S', {14, 0}, 'D'},
    {"F5", keysym::F1 + 4, 63, 96, "", 0, {15, 0}, 'E'},
    {"F6", keysym::F1 + 5, 64, 97, "", 0, {17, 0}},
    {"F7", keysym::F1 + 6, 65, 98, "", 0, {18, 0}},
    {"F8", keysym::F1 + 7, 66, 100, "", 0, {19, 0}},
    {"F9", keysym::F1 + 8, 67, 101, "", 0, {20, 0}},
    {"F10", keysym::F1 + 9, 68, 109, "", 0, {21, 0}},
    {"F11", keysym::F1 + 10, 87, 103, "", 0, {23, 0}},
    {"F12", keysym::F1 + 11, 88, 111, "", 0, {24, 0}},
    {"Caps_Lock", keysym::Caps_Lock, 58, 57, ""},
};

// Second words for rows of kNamedKeys. They stay out of that table so that each code there still
// belongs to one row.
struct OtherSpelling {
  std::string_view word;
  std::string_view named;
};
constexpr OtherSpelling kOtherSpellings[] = {
    {"Page_Up", "Prior"}, {"Page_Down", "Next"}, {"Enter", "Return"}};

// The keypad's Enter types Return.
constexpr std::uint16_t kMacKeypadEnter = 76;

// base, shifted, macOS key code, evdev code: the 47 ANSI keys of the US layout.
struct Printable {
  char base;
  char shifted;
  std::uint16_t mac;
  std::uint32_t evdev;
};
// Key code 0 is a real key here (A), so a macOS code of zero must not be taken to mean "none". No
// evdev code is zero, which lets evdev_for_mac_printable use 0 for "not found".
constexpr Printable kPrintable[] = {
    {'a', 'A', 0, 30},   {'s', 'S', 1, 31},   {'d', 'D', 2, 32},   {'f', 'F', 3, 33},
    {'h', 'H', 4, 35},   {'g', 'G', 5, 34},   {'z', 'Z', 6, 44},   {'x', 'X', 7, 45},
    {'c', 'C', 8, 46},   {'v', 'V', 9, 47},   {'b', 'B', 11, 48},  {'q', 'Q', 12, 16},
    {'w', 'W', 13, 17},  {'e', 'E', 14, 18},  {'r', 'R', 15, 19},  {'y', 'Y', 16, 21},
    {'t', 'T', 17, 20},  {'1', '!', 18, 2},   {'2', '@', 19, 3},   {'3', '#', 20, 4},
    {'4', '$', 21, 5},   {'6', '^', 22, 7},   {'5', '%', 23, 6},   {'=', '+', 24, 13},
    {'9', '(', 25, 10},  {'7', '&', 26, 8},   {'-', '_', 27, 12},  {'8', '*', 28, 9},
    {'0', ')', 29, 11},  {']', '}', 30, 27},  {'o', 'O', 31, 24},  {'u', 'U', 32, 22},
    {'[', '{', 33, 26},  {'i', 'I', 34, 23},  {'p', 'P', 35, 25},  {'l', 'L', 37, 38},
    {'j', 'J', 38, 36},  {'\'', '"', 39, 40}, {'k', 'K', 40, 37},  {';', ':', 41, 39},
    {'\\', '|', 42, 43}, {',', '<', 43, 51},  {'/', '?', 44, 53},  {'n', 'N', 45, 49},
    {'m', 'M', 46, 50},  {'.', '>', 47, 52},  {'`', '~', 50, 41},
};

// The first matching row wins, so a code repeated in a column would hide the later row. The
// pointer leads into kNamedKeys and is not the caller's to free.
template <typename Match>
const NamedKey* find_named(Match match) {
  for (const NamedKey& key : kNamedKeys) {
    if (match(key)) return &key;
  }
  return nullptr;
}

// Takes one modifier prefix off the front of `word`; false when there is none
// (a prefix alone, "S-", is no prefix: it is the word).
bool take_prefix(std::string_view& word, KeyModifiers& mods) {
  // On true both arguments have changed: the flag is set and `word` is shorter. On false neither
  // is touched.
  struct Prefix {
    std::string_view text;
    bool KeyModifiers::*flag;
  };
  static constexpr Prefix kPrefixes[] = {{"Cmd-", &KeyModifiers::command},
                                         {"S-", &KeyModifiers::shift},
                                         {"C-", &KeyModifiers::control},
                                         {"M-", &KeyModifiers::option}};
  for (const Prefix& p : kPrefixes) {
    // The strict size test leaves at least one character, so "C--" gives Control and the word "-".
    if (word.size() > p.text.size() && word.substr(0, p.text.size()) == p.text) {
      mods.*p.flag = true;
      word.remove_prefix(p.text.size());
      return true;
    }
  }
  return false;
}

}  // namespace

std::span<const NamedKey> named_keys() { return kNamedKeys; }

// A second spelling is first swapped for its table word, so "Page_Up" is searched as "Prior".
// Matching is exact in case: "return" finds nothing.
const NamedKey* named_key(std::string_view word) {
  for (const OtherSpelling& s : kOtherSpellings) {
    if (s.word == word) word = s.named;
  }
  return find_named([&](const NamedKey& k) { return k.word == word; });
}

// Keypad Enter has no row of its own and borrows Return's. kNoMacKeyCode is refused before the
// scan, so it can't match a row that carries it.
const NamedKey* named_key_for_mac(std::uint16_t mac_keycode) {
  if (mac_keycode == kMacKeypadEnter) return named_key("Return");
  if (mac_keycode == kNoMacKeyCode) return nullptr;
  return find_named([&](const NamedKey& k) { return k.mac_keycode == mac_keycode; });
}

// Zero fills the column of keys without such a final; unchecked, it would match one of those rows.
const NamedKey* named_key_for_csi(char final_byte) {
  if (final_byte == 0) return nullptr;
  return find_named([&](const NamedKey& k) { return k.csi_final == final_byte; });
}

// A key may answer to two numbers: 1 and 7 both find Home. Zero is the filler for an unused slot
// and must not match.
const NamedKey* named_key_for_tilde(unsigned number) {
  if (number == 0) return nullptr;
  return find_named(
      [&](const NamedKey& k) { return k.tilde[0] == number || k.tilde[1] == number; });
}

// Kept apart from the CSI column because the letters overlap: 'A' is F1 here but Up in
// named_key_for_csi. The caller has to know which kind of sequence it read.
const NamedKey* named_key_for_console(char final_byte) {
  if (final_byte == 0) return nullptr;
  return find_named([&](const NamedKey& k) { return k.console_final == final_byte; });
}

// Finds the key by either of its characters: 'K' gives macOS code 40, evdev 37 and needs_shift
// true, while 'k' gives the same key with needs_shift false. Space is a named key and yields
// nullopt.
std::optional<UsKey> us_key(char c) {
  for (const Printable& p : kPrintable) {
    if (p.base == c || p.shifted == c) {
      return UsKey{p.mac, p.evdev, p.base, p.shifted, p.shifted == c};
    }
  }
  return std::nullopt;
}

// Returns 0 for a code outside the table, such as 36 (Return); code 0 itself is the A key and
// gives 30.
std::uint32_t evdev_for_mac_printable(std::uint16_t mac_keycode) {
  for (const Printable& p : kPrintable) {
    if (p.mac == mac_keycode) return p.evdev;
  }
  return 0;
}

std::optional<KeyWord> parse_key_word(std::string_view word) {
  if (word.empty() || !vanterol_support::is_valid_utf8(word)) return std::nullopt;
  KeyWord key;
  // Prefixes may come in any order: "M-S-x" sets option, then shift, and leaves "x".
  while (take_prefix(word, key.modifiers)) {
  }
  if (word == " ") word = "space";
  // Named keys go first and keep Shift as a plain modifier, so "S-Tab" is Tab with shift set.
  if ((key.named = named_key(word)) != nullptr) return key;
  std::size_t pos = 0;
  const auto c = vanterol_support::decode_one(word, pos);
  // Exactly one character must remain, so "ab" fails because decoding stops at 1 of 2 bytes.
  // Control characters and DEL are refused too; those keys are written by name.
  if (!c || pos != word.size() || *c < 0x20 || *c == 0x7F) return std::nullopt;
  key.character = *c;
  if (*c < 0x80) {
    if (const auto us = us_key(static_cast<char>(*c))) {
      // Shift and character are made to agree: "S-1" becomes '!', and "S-A" stays 'A'.
      if (key.modifiers.shift) key.character = static_cast<unsigned char>(us->shifted);
      // The other direction: a bare "!" or "A" can't be typed without Shift, so the flag is added.
      // Characters beyond ASCII skip both steps.
      if (us->needs_shift) key.modifiers.shift = true;
    }
  }
  return key;
}

}  // namespace vanterol_macos_imk::keys
