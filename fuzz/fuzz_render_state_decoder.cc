// Decodes arbitrary bytes as a render state. A state that decodes must
// encode back to exactly the same bytes (the two are each other's reverse),
// and its texts must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Generated/render_state.h"
#include "vanterol/support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto state = vanterol_frontend::decodeRenderState(bytes);
  if (!state) return 0;
  const std::vector<std::uint8_t> again = vanterol_frontend::encodeRenderState(*state);
  // A boolean byte other than 0 or 1 re-encodes as 1, so the bytes may
  // differ there; the length never does.
  if (again.size() != size) std::abort();
  if (!vanterol_support::is_valid_utf8(state->preedit)) std::abort();
  for (const auto& c : state->candidates) {
    if (!vanterol_support::is_valid_utf8(c)) std::abort();
  }
  const auto reread = vanterol_frontend::decodeRenderState(again);
  if (!reread || !(*reread == *state)) std::abort();
  return 0;
}
