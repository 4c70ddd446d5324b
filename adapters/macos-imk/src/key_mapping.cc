#include "vanterol/macos_imk/key_mapping.h"

#include <algorithm>

#include "vanterol/session/adapter_contract.h"

namespace vanterol_macos_imk {

namespace mod = vanterol_session::modifier;

const std::array<std::uint32_t, 51> keycode_mac_to_evdev = {
    30, 31, 32, 33, 35, 34, 44, 45, 46, 47,  //  0-9:  A S D F H G Z X C V
    0,  48, 16, 17, 18, 19, 21, 20, 2,  3,   // 10-19: section B Q W E R Y T 1 2
    4,  5,  7,  6,  13, 10, 8,  12, 9,  11,  // 20-29: 3 4 6 5 = 9 7 - 8 0
    27, 24, 22, 26, 23, 25, 0,  38, 36, 40,  // 30-39: ] O U [ I P Return L J '
    37, 39, 43, 51, 53, 49, 50, 52, 0,  0,   // 40-49: K ; \ , / N M . Tab Space
    41,                                      // 50:    `
};

std::uint32_t evdev_scan_code(std::uint16_t mac_keycode) {
  return mac_keycode < keycode_mac_to_evdev.size() ? keycode_mac_to_evdev[mac_keycode] : 0;
}

std::uint32_t xkb_modifiers(std::uint32_t flags) {
  std::uint32_t out = 0;
  if (flags & mac_flag::Shift) out |= mod::Shift;
  if (flags & mac_flag::Control) out |= mod::Control;
  // Option is Mod1, never Mod5: the session then leaves the key to the application.
  if (flags & mac_flag::Option) out |= mod::Mod1;
  return out;
}

int page_delta(std::uint32_t keyval) {
  if (keyval == vanterol_session::keysym::PageUp) return -1;
  if (keyval == vanterol_session::keysym::PageDown) return 1;
  return 0;
}

std::size_t page_jump_target(std::size_t current, std::size_t count, std::size_t page_size,
                             long long delta) {
  if (count == 0) return 0;
  const std::uint64_t p = std::max<std::uint64_t>(page_size, 1);
  const std::uint64_t pages = (count + p - 1) / p;
  // Reduce in signed 64 bits; pages fits because it is at most count.
  const long long n = static_cast<long long>(pages);
  long long page = static_cast<long long>((current / p) % pages) + delta % n;
  page = ((page % n) + n) % n;
  const std::uint64_t start = static_cast<std::uint64_t>(page) * p;
  const std::uint64_t last_offset = std::min<std::uint64_t>(p, count - start) - 1;
  return static_cast<std::size_t>(start + std::min<std::uint64_t>(last_offset, current % p));
}

}  // namespace vanterol_macos_imk
