#include "vanterol/cli/key_words.h"

#include <array>
#include <string>

#include "vanterol/support/utf8.h"

namespace vanterol_cli {

namespace {

namespace keysym = vanterol_session::keysym;
namespace modifier = vanterol_session::modifier;

// One row of the US layout: the evdev code of its first key, then the
// characters of consecutive keys without and with Shift.
struct Row {
  std::uint32_t first;
  std::string_view base;
  std::string_view shifted;
};
constexpr std::array<Row, 5> kUsRows = {{
    {2, "1234567890-=", "!@#$%^&*()_+"},
    {16, "qwertyuiop[]", "QWERTYUIOP{}"},
    {30, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {43, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {57, " ", " "},
}};

struct NamedKey {
  std::string_view name;
  std::uint32_t keyval;
  std::uint32_t scancode;
};
constexpr NamedKey kNamedKeys[] = {
    {"space", keysym::space, 57},         {"Return", keysym::Return, 28},
    {"BackSpace", keysym::BackSpace, 14}, {"Tab", keysym::Tab, 15},
    {"Left", keysym::Left, 105},          {"Right", keysym::Right, 106},
    {"Up", keysym::Up, 103},              {"Down", keysym::Down, 108},
    {"Escape", keysym::Escape, 1},        {"Page_Up", keysym::PageUp, 104},
    {"Page_Down", keysym::PageDown, 109}, {"Caps_Lock", keysym::Caps_Lock, 58},
};

std::optional<vanterol_session::NativeKeyEvent> named_key(std::string_view word) {
  for (const NamedKey& k : kNamedKeys) {
    if (k.name == word) return vanterol_session::NativeKeyEvent{k.keyval, k.scancode, 0};
  }
  return std::nullopt;
}

}  // namespace

std::optional<UsKey> us_key_for(char c) {
  for (const Row& row : kUsRows) {
    if (const auto at = row.base.find(c); at != std::string_view::npos) {
      return UsKey{row.first + static_cast<std::uint32_t>(at), false};
    }
    if (const auto at = row.shifted.find(c); at != std::string_view::npos) {
      return UsKey{row.first + static_cast<std::uint32_t>(at), true};
    }
  }
  return std::nullopt;
}

std::optional<vanterol_session::NativeKeyEvent> key_event_for_word(std::string_view word) {
  if (word.empty() || !vanterol_support::is_valid_utf8(word)) return std::nullopt;
  if (auto key = named_key(word)) return key;

  // "S-" followed by something: Shift on that key. A lone "S" or "-" is a character.
  if (word.size() > 2 && word.substr(0, 2) == "S-") {
    const std::string_view rest = word.substr(2);
    if (auto key = named_key(rest)) {
      key->modifiers |= modifier::Shift;
      return key;
    }
    // A character that Shift changes on its key: the shifted one.
    if (rest.size() != 1 || rest[0] == ' ') return std::nullopt;
    for (const Row& row : kUsRows) {
      if (const auto at = row.base.find(rest[0]); at != std::string_view::npos) {
        return vanterol_session::NativeKeyEvent{static_cast<unsigned char>(row.shifted[at]),
                                                row.first + static_cast<std::uint32_t>(at),
                                                modifier::Shift};
      }
    }
    return std::nullopt;
  }

  // One character: the code point is the keysym, as the front end sends it.
  const auto scalars = vanterol_support::decode_utf8(word);
  if (!scalars || scalars->size() != 1) return std::nullopt;
  const char32_t c = (*scalars)[0];
  if (c < 0x20 || c == 0x7F) return std::nullopt;
  vanterol_session::NativeKeyEvent event{static_cast<std::uint32_t>(c), 0, 0};
  if (c < 0x80) {
    if (const auto us = us_key_for(static_cast<char>(c))) {
      event.keycode = us->scancode;
      if (us->shifted) event.modifiers = modifier::Shift;
    }
  }
  return event;
}

}  // namespace vanterol_cli
