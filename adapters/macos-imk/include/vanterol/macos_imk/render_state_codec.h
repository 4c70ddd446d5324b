// The byte form in which a render state crosses the bridge: big-endian
// numbers, texts and lists with signed 32-bit counts, one-byte option tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/macos_imk/bridge_bytes.h"
#include "vanterol/macos_imk/render_state.h"

namespace vanterol_macos_imk {

// Fails only when a list or text is too long for a signed 32-bit count.
tl::expected<std::vector<std::uint8_t>, std::string> encode_render_state(
    const MacosRenderState& state);

// The same bytes appended to `out`, which the bridge hands over uncopied.
tl::expected<void, std::string> encode_render_state_into(const MacosRenderState& state,
                                                         GrowingBytes& out);

}  // namespace vanterol_macos_imk
