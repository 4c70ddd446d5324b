// What an ordinary text field does with a key the input method passed on:
// Return and Tab type themselves, Delete (BackSpace) removes the last
// character, the other named keys of the key table (Escape, arrows, Home,
// End, forward Delete, function keys) type nothing, and any other key types
// its characters. Shortcuts
// (Command or Control held) are the caller's to handle first.
#pragma once

#include <string>

#include "Platform/input_method.h"

namespace vanterol_frontend::platform {

void applyKeyToPlainText(std::string& document, const KeyEvent& event);

}  // namespace vanterol_frontend::platform
