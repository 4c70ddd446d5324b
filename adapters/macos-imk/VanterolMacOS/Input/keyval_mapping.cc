#include "Input/keyval_mapping.h"

#include "vanterol/support/utf8.h"

namespace vanterol_frontend {

std::uint32_t keyvalForMacKeyCode(std::uint16_t keyCode,
                                  std::optional<std::string_view> characters) {
  switch (keyCode) {
    case 36:   // Return
    case 76:   // keypad Enter
      return 0xFF0D;
    case 48: return 0xFF09;   // Tab
    case 49: return 0x20;     // Space
    case 51: return 0xFF08;   // Delete (backward): BackSpace
    case 53: return 0xFF1B;   // Escape
    case 116: return 0xFF55;  // Page Up: Prior
    case 121: return 0xFF56;  // Page Down: Next
    case 123: return 0xFF51;  // Left
    case 124: return 0xFF53;  // Right
    case 125: return 0xFF54;  // Down
    case 126: return 0xFF52;  // Up
    default: break;
  }
  if (!characters || characters->empty()) return 0;
  std::size_t pos = 0;
  const auto scalar = vanterol_support::decode_one(*characters, pos);
  return scalar ? static_cast<std::uint32_t>(*scalar) : 0;
}

SessionKeyInput sessionKeyInput(const platform::KeyEvent& event) {
  std::optional<std::string_view> text;
  if (event.characters) {
    text = *event.characters;
  } else if (event.charactersIgnoringModifiers) {
    text = *event.charactersIgnoringModifiers;
  }
  return SessionKeyInput{keyvalForMacKeyCode(event.keyCode, text), event.keyCode,
                         static_cast<std::uint32_t>(event.modifierFlags)};
}

}  // namespace vanterol_frontend
