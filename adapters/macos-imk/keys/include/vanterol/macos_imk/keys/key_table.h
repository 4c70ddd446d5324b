// The one table of key names. Every named key has one row: its key word (as
// scripts and `vanterol-cli type` spell it), its X11 keysym, its Linux evdev
// code, its macOS virtual key code, what it types, and the sequences that
// xterm, tmux and the Linux console send for it. The printable keys of the US
// layout have a second table: their characters without and with Shift, their
// macOS key code and their evdev code. Readers translate between these
// columns and never keep key numbers of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vanterol_macos_imk::keys {

// X11 keysyms of the named keys.
namespace keysym {
inline constexpr std::uint32_t space = 0x20, BackSpace = 0xFF08, Tab = 0xFF09, Return = 0xFF0D,
                               Escape = 0xFF1B, Home = 0xFF50, Left = 0xFF51, Up = 0xFF52,
                               Right = 0xFF53, Down = 0xFF54, Prior = 0xFF55, Next = 0xFF56,
                               End = 0xFF57, Insert = 0xFF63, F1 = 0xFFBE, Caps_Lock = 0xFFE5,
                               Delete = 0xFFFF;
}  // namespace keysym

// A key code no macOS key has: a terminal sequence of no known key.
inline constexpr std::uint16_t kNoMacKeyCode = 0xFFFF;

struct NamedKey {
  std::string_view word;
  std::uint32_t keysym = 0;
  std::uint32_t evdev = 0;
  std::uint16_t mac_keycode = kNoMacKeyCode;
  // What the key types in a text field: "\r", "\t", " ", DEL for BackSpace,
  // ESC; empty for keys that move or do nothing.
  std::string_view characters;
  // Terminals: ESC [ <mods> X and ESC O X with this final byte (0: none), ...
  char csi_final = 0;
  // ... ESC [ N ~ and ESC [ N ; <mods> ~ with these numbers (0: none), ...
  std::uint8_t tilde[2] = {0, 0};
  // ... and the Linux console's ESC [ [ X.
  char console_final = 0;
};

// Every named key, each once.
std::span<const NamedKey> named_keys();
// By key word, also the other spellings "Page_Up", "Page_Down" and "Enter".
const NamedKey* named_key(std::string_view word);
// By macOS key code (keypad Enter counts as Return); none for printable keys.
const NamedKey* named_key_for_mac(std::uint16_t mac_keycode);
// By terminal sequence: the final byte of ESC [ ... X or ESC O X, the number
// of ESC [ N ~, the final byte of the console's ESC [ [ X.
const NamedKey* named_key_for_csi(char final_byte);
const NamedKey* named_key_for_tilde(unsigned number);
const NamedKey* named_key_for_console(char final_byte);

// A printable ASCII character as the US layout types it.
struct UsKey {
  std::uint16_t mac_keycode = 0;
  std::uint32_t evdev = 0;
  char base = 0;         // the key's character without Shift
  char shifted = 0;      // and with Shift
  bool needs_shift = false;  // whether typing the character takes Shift
};
// The key that types `c` (a letter, a digit or a mark of the 47 ANSI keys);
// none for any other character, the space included (a named key).
std::optional<UsKey> us_key(char c);
// The evdev code of the printable key at a macOS key code; 0 for every other
// code (the named keys among them).
std::uint32_t evdev_for_mac_printable(std::uint16_t mac_keycode);

// Modifiers a key word may carry.
struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

// A key word read: a named key, or one character, with modifiers.
struct KeyWord {
  const NamedKey* named = nullptr;
  char32_t character = 0;  // when not named
  KeyModifiers modifiers;
};

// Reads a key word: prefixes "S-" (Shift), "C-" (Control), "M-" (Option) and
// "Cmd-" (Command) in any order, then a named key's word or one character
// (not a control character; a space is the key "space"). Shift on a
// character the US layout shifts gives the shifted one ("S-a" is "A",
// "S-1" is "!"), and a character that takes Shift carries it ("A", "!").
// None for any other word or for text that is not valid UTF-8.
std::optional<KeyWord> parse_key_word(std::string_view word);

}  // namespace vanterol_macos_imk::keys
