#include "vanterol/macos_imk/key_mapping.h"

#include <algorithm>
#include <array>

#include "vanterol/macos_imk/keys/key_table.h"
#include "vanterol/session/adapter_contract.h"

namespace vanterol_macos_imk {

namespace mod = vanterol_session::modifier;

// The session's keysyms are the key table's.
static_assert(vanterol_session::keysym::PageUp == keys::keysym::Prior);
static_assert(vanterol_session::keysym::PageDown == keys::keysym::Next);
static_assert(vanterol_session::keysym::Down == keys::keysym::Down);
static_assert(vanterol_session::keysym::Caps_Lock == keys::keysym::Caps_Lock);

std::uint32_t evdev_scan_code(std::uint16_t mac_keycode) {
  // Only the letter, digit and mark keys: Return, Tab and Space, too, have
  // none here, and the session reads scan codes only in NiDA mode.
  return vanterol_macos_imk::keys::evdev_for_mac_printable(mac_keycode);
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
