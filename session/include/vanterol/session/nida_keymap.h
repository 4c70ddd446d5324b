// The NiDA Khmer keyboard layout: physical key and shift level to the text the
// key types, from an embedded CSV text parsed once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_session {

inline constexpr std::uint8_t kNidaLevelBase = 0;
inline constexpr std::uint8_t kNidaLevelShift = 1;
inline constexpr std::uint8_t kNidaLevelAltgr = 2;

struct NidaKeymapEntry {
  std::string output;          // the characters to commit
  std::uint32_t scancode = 0;  // Linux evdev code of the key
  std::uint8_t level = kNidaLevelBase;

  friend bool operator==(const NidaKeymapEntry&, const NidaKeymapEntry&) = default;
};

// The embedded layout: "key,scancode,modifiers,output_codepoints,source".
std::string_view nida_keymap_text();

// Lines that do not parse are left out; the header line is skipped.
std::vector<NidaKeymapEntry> parse_nida_keymap(std::string_view text);

// Hexadecimal code points separated by white space ("17B6 17C6") as UTF-8.
// Nothing when a piece is not a Unicode scalar value or there is no piece.
std::optional<std::string> parse_codepoints(std::string_view text);

// The process-wide layout, built from nida_keymap_text() on first use (from
// any thread) and read-only afterwards: `NIDA_KEYMAP->size()`.
struct NidaKeymapTable {
  const std::vector<NidaKeymapEntry>& operator*() const;
  const std::vector<NidaKeymapEntry>* operator->() const { return &**this; }
};
inline constexpr NidaKeymapTable NIDA_KEYMAP{};

// The first layout entry for the key and level, or null.
const NidaKeymapEntry* find_nida_entry(std::uint32_t scancode, std::uint8_t level);

// The evdev codes of the layout's 48 keys.
constexpr bool is_nida_scancode(std::uint32_t code) {
  return (code >= 2 && code <= 13) || (code >= 16 && code <= 27) || (code >= 30 && code <= 41) ||
         (code >= 43 && code <= 53) || code == 57;
}

// The key of the US layout that carries the keysym's character (letters in
// either case); the double quote maps to the "3" key and "#" to none.
std::optional<std::uint32_t> us_layout_scancode(std::uint32_t keyval);

// The key a NiDA key event stands for: its own code when that is a layout key,
// otherwise the US-layout key of its keysym.
std::optional<std::uint32_t> nida_scancode_for_key(std::uint32_t keyval, std::uint32_t keycode);

// Mod5 selects altgr, else Shift selects shift, else base.
constexpr std::uint8_t nida_level_for_modifiers(std::uint32_t modifiers) {
  if (modifiers & 0x80) return kNidaLevelAltgr;
  if (modifiers & 0x1) return kNidaLevelShift;
  return kNidaLevelBase;
}

// What a key types in NiDA mode, or null when the key has no row there.
const NidaKeymapEntry* nida_entry_for_key(std::uint32_t keyval, std::uint32_t keycode,
                                          std::uint32_t modifiers);

}  // namespace vanterol_session
