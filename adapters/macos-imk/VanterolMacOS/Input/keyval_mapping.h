// macOS key events to the three values the adapter object takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/input_method.h"

namespace vanterol_frontend {

struct SessionKeyInput {
  std::uint32_t keyval = 0;
  std::uint16_t keycode = 0;
  std::uint32_t modifierFlags = 0;
  friend bool operator==(const SessionKeyInput&, const SessionKeyInput&) = default;
};

// The named keys of the key table (Return and keypad Enter, Tab, Space,
// Delete as BackSpace, Escape, the arrows, Page Up and Down, and the keys
// that type nothing: forward Delete, Home, End, Help as Insert, F1 to F12)
// by their keysym, whatever the text; otherwise the code point of the text's
// first scalar; no text or empty text gives 0.
std::uint32_t keyvalForMacKeyCode(std::uint16_t keyCode, std::optional<std::string_view> characters);

// The event's characters (modifiers applied), else those ignoring modifiers.
SessionKeyInput sessionKeyInput(const platform::KeyEvent& event);

}  // namespace vanterol_frontend
