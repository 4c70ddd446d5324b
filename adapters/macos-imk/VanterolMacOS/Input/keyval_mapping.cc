/*
 * Reduces a key event to a keyval, key code and modifier flags, asking the key table before the
 * event's text.
 */
#include "Input/keyval_mapping.h"

#include "vanterol/macos_imk/keys/key_table.h"
#include "vanterol/support/utf8.h"

namespace vanterol_frontend {

std::uint32_t keyvalForMacKeyCode(std::uint16_t keyCode,
                                  std::optional<std::string_view> characters) {
  // The table goes first, since Return's own text "\r" would otherwise give 13.
  if (const auto* key = vanterol_macos_imk::keys::named_key_for_mac(keyCode)) return key->keysym;
  if (!characters || characters->empty()) return 0;
  std::size_t pos = 0;
  const auto scalar = vanterol_support::decode_one(*characters, pos);
  // Only the first scalar counts: "ab" gives 97.
  return scalar ? static_cast<std::uint32_t>(*scalar) : 0;
}

SessionKeyInput sessionKeyInput(const platform::KeyEvent& event) {
  std::optional<std::string_view> text;
  // Characters that are present but empty still win over the second field.
  if (event.characters) {
    text = *event.characters;
  } else if (event.charactersIgnoringModifiers) {
    text = *event.charactersIgnoringModifiers;
  }
  return SessionKeyInput{keyvalForMacKeyCode(event.keyCode, text), event.keyCode,
                         static_cast<std::uint32_t>(event.modifierFlags)};
}

}  // namespace vanterol_frontend
