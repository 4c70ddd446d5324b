#include "Platform/plain_text_field.h"

#include "vanterol/macos_imk/keys/key_table.h"

namespace vanterol_frontend::platform {

namespace keys = vanterol_macos_imk::keys;

void applyKeyToPlainText(std::string& document, const KeyEvent& event) {
  if (const auto* key = keys::named_key_for_mac(event.keyCode)) {
    switch (key->keysym) {
      case keys::keysym::Return:
        document += "\n";
        return;
      case keys::keysym::Tab:
        document += "\t";
        return;
      case keys::keysym::BackSpace: {
        // One character, not one byte: Khmer letters are three bytes each.
        if (document.empty()) return;
        std::size_t cut = document.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(document[cut]) & 0xC0) == 0x80) --cut;
        document.erase(cut);
        return;
      }
      case keys::keysym::space:
        break;  // types its characters
      default:
        return;  // moves the caret or does nothing; types nothing
    }
  }
  if (event.characters) document += *event.characters;
}

}  // namespace vanterol_frontend::platform
