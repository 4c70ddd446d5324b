// Terminal cell widths of text: combining marks and format characters take
// no cell, East Asian wide and full-width characters two, the rest one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vanterol_term {

int cell_width(char32_t c);
// Invalid bytes count one cell each (they show as U+FFFD).
std::size_t display_width(std::string_view utf8);
// The longest prefix that fits in `cells`, never splitting a character and
// keeping the marks that follow the last character kept.
std::string_view fit_width(std::string_view utf8, std::size_t cells);

}  // namespace vanterol_term
