#include "vanterol/cli/key_words.h"

#include "vanterol/macos_imk/keys/key_table.h"

namespace vanterol_cli {

namespace keys = vanterol_macos_imk::keys;
namespace modifier = vanterol_session::modifier;

std::optional<vanterol_session::NativeKeyEvent> key_event_for_word(std::string_view word) {
  const auto key = keys::parse_key_word(word);
  if (!key) return std::nullopt;
  vanterol_session::NativeKeyEvent event{0, 0, 0};
  if (key->named != nullptr) {
    event.keyval = key->named->keysym;
    event.keycode = key->named->evdev;
  } else {
    // The code point is the keysym, as the front end sends it.
    event.keyval = static_cast<std::uint32_t>(key->character);
    if (key->character < 0x80) {
      if (const auto us = keys::us_key(static_cast<char>(key->character))) event.keycode = us->evdev;
    }
  }
  if (key->modifiers.shift) event.modifiers |= modifier::Shift;
  if (key->modifiers.control) event.modifiers |= modifier::Control;
  if (key->modifiers.option) event.modifiers |= modifier::Mod1;
  // Command is no modifier of the session's; as Super the session leaves the
  // key alone, as the front end does with a Command key.
  if (key->modifiers.command) event.modifiers |= modifier::Super;
  return event;
}

}  // namespace vanterol_cli
