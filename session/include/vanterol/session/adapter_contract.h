// What an adapter sends to a session and what the session answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vanterol_session {

// Carries input from an adapter to a session as plain values and brings the answer back the same
// way. Keys, mode switches, focus changes, cursor moves and phrase picks travel as alternatives of
// one variant, and an outcome reports text to insert and whether the key was taken. Key events use
// X11 numbers, and the modifier mask marks combinations that belong to the application. Phrase
// candidates and their segments are value types compared field by field.
enum class InputMode : std::uint8_t { Roman = 0, Nida = 1, CharPick = 2 };

// X11 keysym, Linux evdev scan code (0 for none) and XKB modifier bits.
struct NativeKeyEvent {
  std::uint32_t keyval = 0;
  std::uint32_t keycode = 0;
  std::uint32_t modifiers = 0;
};

namespace modifier {
// Shift and Mod5 stay out of the mask below, so a shifted letter (0x1 & mask is 0) can still be
// composed, while Control (0x4) makes the test non-zero.
inline constexpr std::uint32_t Shift = 0x1;
inline constexpr std::uint32_t Control = 0x4;
inline constexpr std::uint32_t Mod1 = 0x8;
inline constexpr std::uint32_t Mod5 = 0x80;
inline constexpr std::uint32_t Super = 0x4000000;
inline constexpr std::uint32_t Hyper = 0x8000000;
inline constexpr std::uint32_t Meta = 0x10000000;
// Because this bit is in the mask, a key release is left to the application just as a Control
// shortcut is.
inline constexpr std::uint32_t Release = 0x40000000;
// Keys with any of these are left to the application.
inline constexpr std::uint32_t kUnconsumedMask = Control | Mod1 | Super | Hyper | Meta | Release;
}  // namespace modifier

namespace keysym {
inline constexpr std::uint32_t BackSpace = 0xFF08;
inline constexpr std::uint32_t Tab = 0xFF09;
inline constexpr std::uint32_t Return = 0xFF0D;
inline constexpr std::uint32_t Escape = 0xFF1B;
inline constexpr std::uint32_t Left = 0xFF51;
inline constexpr std::uint32_t Up = 0xFF52;
inline constexpr std::uint32_t Right = 0xFF53;
inline constexpr std::uint32_t Down = 0xFF54;
inline constexpr std::uint32_t PageUp = 0xFF55;
inline constexpr std::uint32_t PageDown = 0xFF56;
// The keypad key has its own keysym, so testing for Return alone misses it.
inline constexpr std::uint32_t KP_Enter = 0xFF8D;
inline constexpr std::uint32_t Caps_Lock = 0xFFE5;
// Printable ASCII keysyms equal their character codes, unlike the 0xFFxx function keys above.
inline constexpr std::uint32_t space = 0x20;
}  // namespace keysym

namespace command {
struct Key {
  std::uint32_t keyval = 0, keycode = 0, modifiers = 0;
};
struct SetInputMode {
  InputMode mode = InputMode::Roman;
};
// Commands without data are empty structs; the active alternative of the variant is the whole
// message.
struct ToggleInputMode {};
struct FocusIn {};
struct FocusOut {};
struct Reset {};
struct Enable {};
struct Disable {};
// Signed, since a screen left of or above the origin has negative coordinates.
struct SetCursorLocation {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
struct SelectPhraseCandidate {
  std::uint64_t index = 0;
};
}  // namespace command

// The tag of a command is its position in this list.
using SessionCommand =
    std::variant<command::Key, command::SetInputMode, command::ToggleInputMode, command::FocusIn,
                 command::FocusOut, command::Reset, command::Enable, command::Disable,
                 command::SetCursorLocation, command::SelectPhraseCandidate>;

// The fields are independent: a key can be consumed with nothing to insert, and an absent
// commit_text differs from an empty string. The default means the key was not taken.
struct SessionOutcome {
  std::optional<std::string> commit_text;
  bool consumed = false;
  bool learned = false;

  // The braces fill the fields by position, so reordering the members would change what this sets.
  static SessionOutcome consumed_if(bool consumed) { return {std::nullopt, consumed, false}; }
  friend bool operator==(const SessionOutcome&, const SessionOutcome&) = default;
};

struct PhraseSegment {
  std::string input;
  std::string output;
  // The type does not enforce the limit; whoever fills the list must keep it.
  std::vector<std::string> roman_hints;  // at most 3

  friend bool operator==(const PhraseSegment&, const PhraseSegment&) = default;
};

// Equality covers the segments and both flags, so two rows with the same text but a different
// from_model are unequal.
struct PhraseCandidate {
  std::string text;
  std::vector<PhraseSegment> segments;
  bool from_model = false;
  bool lexicon_verified = false;

  friend bool operator==(const PhraseCandidate&, const PhraseCandidate&) = default;
};

// Has the fields of SetCursorLocation plus equality, which lets two positions be compared
// directly.
struct CursorRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CursorRect&, const CursorRect&) = default;
};

}  // namespace vanterol_session
