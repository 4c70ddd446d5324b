// Key words of the session replay ("k", "space", "Return", "S-a", ...) and the
// key events a US-layout keyboard would send for them.
#pragma once

#include <optional>
#include <string_view>

#include "vanterol/session/adapter_contract.h"

namespace vanterol_cli {

// The event for one key word: X11 keysym, the evdev scan code of the key on a
// US layout (0 when no key carries it) and XKB modifiers.
//
// A word of one character types that character, with Shift when the US layout
// needs Shift for it ("A", "!"). A named key is one of space, Return,
// BackSpace, Tab, Left, Right, Up, Down, Escape, Page_Up, Page_Down and
// Caps_Lock. "S-" before a letter, a digit or a named key adds Shift ("S-a"
// types "A", "S-1" types "!"). Nothing for any other word or for text that is
// not valid UTF-8.
std::optional<vanterol_session::NativeKeyEvent> key_event_for_word(std::string_view word);

// The evdev code of the US-layout key that carries the printable ASCII
// character, and whether it takes Shift.
struct UsKey {
  std::uint32_t scancode = 0;
  bool shifted = false;
};
std::optional<UsKey> us_key_for(char c);

}  // namespace vanterol_cli
