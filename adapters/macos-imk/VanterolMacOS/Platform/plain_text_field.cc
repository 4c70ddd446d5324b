#include "Platform/plain_text_field.h"

namespace vanterol_frontend::platform {

void applyKeyToPlainText(std::string& document, const KeyEvent& event) {
  switch (event.keyCode) {
    case 36:  // Return
    case 76:  // Enter
      document += "\n";
      return;
    case 48:  // Tab
      document += "\t";
      return;
    case 51: {  // Delete
      // One character, not one byte: Khmer letters are three bytes each.
      if (document.empty()) return;
      std::size_t cut = document.size() - 1;
      while (cut > 0 && (static_cast<unsigned char>(document[cut]) & 0xC0) == 0x80) --cut;
      document.erase(cut);
      return;
    }
    case 53:   // Escape
    case 116:  // Page Up
    case 121:  // Page Down
    case 123:
    case 124:
    case 125:
    case 126:
      return;  // moves the caret; nothing to type
    default:
      break;
  }
  if (event.characters) document += *event.characters;
}

}  // namespace vanterol_frontend::platform
