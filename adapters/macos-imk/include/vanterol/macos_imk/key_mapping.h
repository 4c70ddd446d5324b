// Translation of macOS key events into the session's platform-neutral form
// (evdev scan codes, XKB modifier bits) and the page-jump rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vanterol_macos_imk {

// Indexed by macOS virtual key code 0..50 (ANSI letters, digits, punctuation,
// Return, Tab, Space, ISO section); 0 marks a key without a scan code.
extern const std::array<std::uint32_t, 51> keycode_mac_to_evdev;

// The evdev scan code of a macOS key code; 0 past the table.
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

}  // namespace vanterol_macos_imk
