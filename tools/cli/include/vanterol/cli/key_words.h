// Key words of the session replay ("k", "space", "Return", "S-a", ...) and the
// key events a US-layout keyboard would send for them. The words are the key
// table's (vanterol/macos_imk/keys/key_table.h), as `vanterol-term --script`
// reads them.
#pragma once

#include <optional>
#include <string_view>

#include "vanterol/session/adapter_contract.h"

namespace vanterol_cli {

// The event for one key word: X11 keysym, the evdev code of the key on a US
// layout (0 when no key carries the character) and XKB modifiers (Shift,
// Control, Mod1 for Option, Super for Command). Nothing for a word the key
// table does not read.
std::optional<vanterol_session::NativeKeyEvent> key_event_for_word(std::string_view word);

}  // namespace vanterol_cli
