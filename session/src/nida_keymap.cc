/*
 * Maps a key press to the Khmer text it commits, using a table parsed from comma-separated text. A
 * lookup first settles on a scancode, then derives a level from the modifiers, and the pair
 * selects the entry. Parsing is lenient by line: a line that cannot be read in full is left out
 * and the rest still load. A failed lookup returns null, which ImeSession::process_nida_key
 * reports as a key not consumed.
 */
#include "vanterol/session/nida_keymap.h"

#include <array>
#include <utility>

#include "table_text.h"
#include "vanterol/support/utf8.h"

namespace vanterol_session {

namespace {

using table_text::parse_hex_u32;
using table_text::trim_ascii;

// Surrogates (D800 to DFFF) and values above 10FFFF are not characters and have no valid UTF-8
// form.
constexpr bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The words are matched exactly; another word gives nothing, which drops the whole line.
std::optional<std::uint8_t> parse_level(std::string_view word) {
  if (word == "base") return kNidaLevelBase;
  if (word == "shift") return kNidaLevelShift;
  if (word == "altgr") return kNidaLevelAltgr;
  return std::nullopt;
}

std::optional<NidaKeymapEntry> parse_keymap_line(std::string_view line) {
  // key, scancode, modifiers, output_codepoints; the rest (source) is not read.
  std::array<std::string_view, 4> fields;
  std::size_t count = 0;
  std::size_t start = 0;
  // Stops after four fields, so "k,25,shift,1780,x" fills k, 25, shift and 1780 and leaves x
  // unread. The last piece of a shorter line has no comma after it and is taken by the break
  // branch; "k,25,shift" ends with count 3 and is refused below.
  while (count < fields.size()) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields[count++] = trim_ascii(line.substr(start));
      break;
    }
    fields[count++] = trim_ascii(line.substr(start, comma - start));
    start = comma + 1;
  }
  if (count < 4) return std::nullopt;
  const std::optional<std::uint32_t> scancode = parse_hex_u32(fields[1]);
  const std::optional<std::uint8_t> level = parse_level(fields[2]);
  std::optional<std::string> output = parse_codepoints(fields[3]);
  if (!scancode || !level || !output) return std::nullopt;
  return NidaKeymapEntry{std::move(*output), *scancode, *level};
}

// Lower-case characters of the US layout by evdev code.
constexpr std::pair<char, std::uint8_t> kUsLayout[] = {
    {' ', 57},  {'1', 2},   {'!', 2},  {'2', 3},   {'@', 3},   {'3', 4},  {'"', 4},
    {'4', 5},   {'$', 5},   {'5', 6},  {'%', 6},   {'6', 7},   {'^', 7},  {'7', 8},
    {'&', 8},   {'8', 9},   {'*', 9},  {'9', 10},  {'(', 10},  {'0', 11}, {')', 11},
    {'-', 12},  {'_', 12},  {'=', 13}, {'+', 13},  {'q', 16},  {'w', 17}, {'e', 18},
    {'r', 19},  {'t', 20},  {'y', 21}, {'u', 22},  {'i', 23},  {'o', 24}, {'p', 25},
    {'[', 26},  {'{', 26},  {']', 27}, {'}', 27},  {'a', 30},  {'s', 31}, {'d', 32},
    {'f', 33},  {'g', 34},  {'h', 35}, {'j', 36},  {'k', 37},  {'l', 38}, {';', 39},
    {':', 39},  {'\'', 40}, {'`', 41}, {'~', 41},  {'\\', 43}, {'|', 43}, {'z', 44},
    {'x', 45},  {'c', 46},  {'v', 47}, {'b', 48},  {'n', 49},  {'m', 50}, {',', 51},
    {'<', 51},  {'.', 52},  {'>', 52}, {'/', 53},  {'?', 53},
};

}  // namespace

// Reads hexadecimal code points separated by spaces into one UTF-8 string: "1780 17B6" gives two
// characters in six bytes. One bad token rejects the whole text rather than leaving a shortened
// output, and a blank text gives nothing, so a parsed entry never has an empty output.
std::optional<std::string> parse_codepoints(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && table_text::is_ascii_space(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !table_text::is_ascii_space(text[end])) ++end;
    // Reached when only trailing spaces were left.
    if (end == pos) break;
    const std::optional<std::uint32_t> cp = parse_hex_u32(text.substr(pos, end - pos));
    if (!cp || !is_scalar(*cp)) return std::nullopt;
    vanterol_support::append_utf8(out, static_cast<char32_t>(*cp));
    pos = end;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Entries keep the order of their lines, and duplicates are not merged.
std::vector<NidaKeymapEntry> parse_nida_keymap(std::string_view text) {
  std::vector<NidaKeymapEntry> entries;
  table_text::for_each_data_line(text, [&](std::string_view line) {
    if (auto entry = parse_keymap_line(line)) entries.push_back(std::move(*entry));
  });
  return entries;
}

const std::vector<NidaKeymapEntry>& NidaKeymapTable::operator*() const {
  // Built once per process; the language makes concurrent first use safe.
  static const std::vector<NidaKeymapEntry> table = parse_nida_keymap(nida_keymap_text());
  return table;
}

// The first match wins, so of two lines with the same scancode and level the earlier one counts.
// The pointer refers into the static table, which is not changed after it is built, so callers may
// keep it without owning it.
const NidaKeymapEntry* find_nida_entry(std::uint32_t scancode, std::uint8_t level) {
  for (const NidaKeymapEntry& e : *NIDA_KEYMAP) {
    if (e.scancode == scancode && e.level == level) return &e;
  }
  return nullptr;
}

std::optional<std::uint32_t> us_layout_scancode(std::uint32_t keyval) {
  // The table has lower-case letters only: 'A' (65) becomes 'a' (97) and finds code 30. The case
  // lost here does not matter to the lookup, since the level comes from the modifiers.
  if (keyval >= 'A' && keyval <= 'Z') keyval += 'a' - 'A';
  if (keyval >= 0x80) return std::nullopt;
  for (const auto& [c, code] : kUsLayout) {
    if (static_cast<std::uint32_t>(c) == keyval) return code;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> nida_scancode_for_key(std::uint32_t keyval, std::uint32_t keycode) {
  // The physical key is preferred; the character is used only when the keycode is not one of the
  // table's keys.
  if (is_nida_scancode(keycode)) return keycode;
  if (!is_scalar(keyval)) return std::nullopt;
  return us_layout_scancode(keyval);
}

const NidaKeymapEntry* nida_entry_for_key(std::uint32_t keyval, std::uint32_t keycode,
                                          std::uint32_t modifiers) {
  const std::optional<std::uint32_t> scancode = nida_scancode_for_key(keyval, keycode);
  if (!scancode) return nullptr;
  return find_nida_entry(*scancode, nida_level_for_modifiers(modifiers));
}

}  // namespace vanterol_session
