/*
 * Measures and cuts UTF-8 text in terminal cells from ICU's character properties, with both walks
 * sharing one decoder so that they agree on widths.
 */
#include "vanterol/term/display_width.h"

#include <unicode/uchar.h>

#include "vanterol/support/utf8.h"

namespace vanterol_term {

int cell_width(char32_t c) {
  if (c == 0) return 0;
  const auto cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  const auto eaw = static_cast<UEastAsianWidth>(u_getIntPropertyValue(cp, UCHAR_EAST_ASIAN_WIDTH));
  return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

namespace {

// Decodes the character at `pos` (one invalid byte counts as U+FFFD).
char32_t next_char(std::string_view s, std::size_t& pos) {
  if (auto c = vanterol_support::decode_one(s, pos)) return *c;
  // Stepping over one bad byte keeps the callers' loops moving to the end.
  ++pos;
  return 0xFFFD;
}

}  // namespace

std::size_t display_width(std::string_view utf8) {
  std::size_t cells = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    cells += static_cast<std::size_t>(cell_width(next_char(utf8, pos)));
  }
  return cells;
}

std::string_view fit_width(std::string_view utf8, std::size_t cells) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    std::size_t next = pos;
    const auto w = static_cast<std::size_t>(cell_width(next_char(utf8, next)));
    // A character of width 0 still passes when the cells are full, so trailing marks stay. With 3
    // cells and two wide characters, the first uses 2, the second would make 4, and the cut falls
    // between them.
    if (used + w > cells) break;
    used += w;
    pos = next;
  }
  return utf8.substr(0, pos);
}

}  // namespace vanterol_term
