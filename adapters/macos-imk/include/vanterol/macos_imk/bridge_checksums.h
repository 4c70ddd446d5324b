// The bridge's interface checksums, computed at compile time from the
// canonical signatures in bridge.h; each side bakes in the values of the
// header it was built with.
#pragma once

#include <cstdint>
#include <string_view>

#include "vanterol/macos_imk/bridge.h"

namespace vanterol_macos_imk::bridge {

// FNV-1a over the signature and the render-state schema, folded to 16 bits.
constexpr std::uint16_t signature_checksum(std::string_view signature) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](std::string_view text) {
    for (char c : text) {
      h ^= static_cast<std::uint8_t>(c);
      h *= 0x100000001b3ull;
    }
  };
  mix(signature);
  mix("|");
  mix(VANTEROL_MACOS_IMK_RENDER_STATE_SCHEMA);
  return static_cast<std::uint16_t>(h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48));
}

inline constexpr std::uint32_t kContractVersion = VANTEROL_MACOS_IMK_CONTRACT_VERSION;
inline constexpr std::uint16_t kChecksumNew = signature_checksum(VANTEROL_MACOS_IMK_SIG_NEW);
inline constexpr std::uint16_t kChecksumActivate =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_ACTIVATE);
inline constexpr std::uint16_t kChecksumCancelComposition =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_CANCEL_COMPOSITION);
inline constexpr std::uint16_t kChecksumDeactivate =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_DEACTIVATE);
inline constexpr std::uint16_t kChecksumHandleEvent =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_HANDLE_EVENT);
inline constexpr std::uint16_t kChecksumRefineComposition =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_REFINE_COMPOSITION);
inline constexpr std::uint16_t kChecksumRefineVisible =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_REFINE_VISIBLE);
inline constexpr std::uint16_t kChecksumRefreshSegmentedPreview =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_REFRESH_SEGMENTED_PREVIEW);
inline constexpr std::uint16_t kChecksumSetCursorLocation =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_SET_CURSOR_LOCATION);
inline constexpr std::uint16_t kChecksumToggleInputMode =
    signature_checksum(VANTEROL_MACOS_IMK_SIG_TOGGLE_INPUT_MODE);

}  // namespace vanterol_macos_imk::bridge
