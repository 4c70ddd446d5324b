#include "vanterol/term/bridge_tap.h"

#include <atomic>
#include <span>

namespace vanterol_term {

using vanterol_frontend::BridgeApi;
using vanterol_frontend::linkedBridgeApi;

namespace {

// The host's process-wide readings; the bridge takes plain function pointers.
std::atomic<bool> g_ready{false};
std::atomic<std::uint8_t> g_surface{0};
std::atomic<std::uint64_t> g_refinements{0};
BridgeApi g_linked;

VanterolBuffer observe(VanterolBuffer buffer, const VanterolCallStatus* status) {
  if (status != nullptr && status->code == VANTEROL_CALL_SUCCESS && buffer.data != nullptr) {
    const auto state = vanterol_frontend::decodeRenderState(
        std::span<const std::uint8_t>(buffer.data, static_cast<std::size_t>(buffer.len)));
    if (state && state->isReady) {
      g_ready.store(true);
      g_surface.store(static_cast<std::uint8_t>(state->surfaceMode));
    }
  }
  return buffer;
}

VanterolBuffer activate(std::uint64_t h, VanterolCallStatus* s) {
  return observe(g_linked.activate(h, s), s);
}
VanterolBuffer cancel_composition(std::uint64_t h, VanterolCallStatus* s) {
  return observe(g_linked.cancelComposition(h, s), s);
}
VanterolBuffer deactivate(std::uint64_t h, VanterolCallStatus* s) {
  return observe(g_linked.deactivate(h, s), s);
}
VanterolBuffer handle_event(std::uint64_t h, std::uint32_t keyval, std::uint16_t code,
                            std::uint32_t flags, VanterolCallStatus* s) {
  return observe(g_linked.handleEvent(h, keyval, code, flags, s), s);
}
VanterolBuffer refresh(std::uint64_t h, VanterolBuffer raw, VanterolCallStatus* s) {
  VanterolBuffer out = observe(g_linked.refreshSegmentedPreview(h, raw, s), s);
  g_refinements.fetch_add(1);
  return out;
}

}  // namespace

BridgeApi tapped_bridge_api() {
  g_linked = linkedBridgeApi();
  BridgeApi api = g_linked;
  api.activate = activate;
  api.cancelComposition = cancel_composition;
  api.deactivate = deactivate;
  api.handleEvent = handle_event;
  api.refreshSegmentedPreview = refresh;
  return api;
}

TapReading tap_reading() {
  return TapReading{g_ready.load(), static_cast<vanterol_frontend::MacosSurfaceMode>(g_surface.load()),
                    g_refinements.load()};
}

}  // namespace vanterol_term
