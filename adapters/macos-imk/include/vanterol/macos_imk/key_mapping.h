// Translation of macOS key events into the session's platform-neutral form
// (evdev scan codes, XKB modifier bits) and the page-jump rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "vanterol/session/ime_session.h"

namespace vanterol_macos_imk {

// The evdev scan code of a macOS key code: the key table's code of a letter,
// digit or mark key; 0 for every other key (Return, Tab and Space included).
std::uint32_t evdev_scan_code(std::uint16_t mac_keycode);

// macOS modifier flags the session understands.
namespace mac_flag {
inline constexpr std::uint32_t Shift = 0x20000;
inline constexpr std::uint32_t Control = 0x40000;
inline constexpr std::uint32_t Option = 0x80000;
}  // namespace mac_flag

// Shift, Control and Option (as Mod1) in XKB bits; every other flag is dropped.
std::uint32_t xkb_modifiers(std::uint32_t mac_modifier_flags);

inline constexpr std::size_t kPageJumpSize = 10;

// -1 for Page_Up, +1 for Page_Down, 0 for every other keysym.
int page_delta(std::uint32_t keyval);

// The same position on the page `delta` pages away (wrapping), clamped to
// the last candidate of a short last page. 0 when there are no candidates; a
// page size of 0 counts as 1.
std::size_t page_jump_target(std::size_t current, std::size_t count, std::size_t page_size,
                             long long delta);

// A Page_Up or Page_Down key over a session with candidates: the selection
// moves to the page-jump target through Down keys (the session's own step);
// the last Down's outcome, or consumed when no step is needed. None for any
// other key or when there are no candidates: the session is to get the key.
std::optional<vanterol_session::SessionOutcome> page_jump(vanterol_session::ImeSession& session,
                                                          const vanterol_session::NativeKeyEvent& event);

}  // namespace vanterol_macos_imk
