/*
 * Puts observing wrappers over part of the linked engine table and keeps notes per session handle
 * for the host to read. A wrapper forwards its call to the saved table, passes the answer through
 * observe and returns the same buffer. One mutex guards the notes but not the saved table, so
 * tapped_bridge_api has to run before the first wrapped call.
 */
#include "vanterol/term/bridge_tap.h"

#include <optional>

#include <map>
#include <mutex>
#include <span>

namespace vanterol_term {

using vanterol_frontend::BridgeApi;
using vanterol_frontend::linkedBridgeApi;

namespace {

// The host's process-wide readings; the bridge takes plain function pointers.
std::mutex g_mutex;
std::map<std::uint64_t, TapReading> g_readings;  // guarded by g_mutex
std::uint64_t g_last_new = 0;                     // guarded by g_mutex
BridgeApi g_linked;

VanterolBuffer observe(std::uint64_t handle, VanterolBuffer buffer,
                       const VanterolCallStatus* status, bool refinement = false) {
  // The front end decodes the state in full; the status line needs only its
  // flags, read without copying the marked text a second time.
  std::optional<vanterol_frontend::RenderStateStatus> state;
  if (status != nullptr && status->code == VANTEROL_CALL_SUCCESS && buffer.data != nullptr) {
    state = vanterol_frontend::readRenderStateStatus(
        std::span<const std::uint8_t>(buffer.data, static_cast<std::size_t>(buffer.len)));
  }
  std::lock_guard lock(g_mutex);
  TapReading& reading = g_readings[handle];
  if (refinement) ++reading.refinements;
  // Readiness latches: a later state that is not ready changes neither field, so surface keeps the
  // mode of the last ready state.
  if (state && state->isReady) {
    reading.ready = true;
    reading.surface = state->surfaceMode;
  }
  return buffer;
}

std::uint64_t session_new(VanterolCallStatus* s) {
  const std::uint64_t handle = g_linked.sessionNew(s);
  std::lock_guard lock(g_mutex);
  g_last_new = handle;
  return handle;
}
VanterolBuffer activate(std::uint64_t h, VanterolCallStatus* s) {
  // The linked call is an argument, so it has returned before observe looks at the status behind
  // s.
  return observe(h, g_linked.activate(h, s), s);
}
VanterolBuffer cancel_composition(std::uint64_t h, VanterolCallStatus* s) {
  return observe(h, g_linked.cancelComposition(h, s), s);
}
VanterolBuffer deactivate(std::uint64_t h, VanterolCallStatus* s) {
  return observe(h, g_linked.deactivate(h, s), s);
}
VanterolBuffer handle_event(std::uint64_t h, std::uint32_t keyval, std::uint16_t code,
                            std::uint32_t flags, VanterolCallStatus* s) {
  return observe(h, g_linked.handleEvent(h, keyval, code, flags, s), s);
}
VanterolBuffer refresh(std::uint64_t h, VanterolBuffer raw, VanterolCallStatus* s) {
  return observe(h, g_linked.refreshSegmentedPreview(h, raw, s), s, /*refinement=*/true);
}

}  // namespace

BridgeApi tapped_bridge_api() {
  g_linked = linkedBridgeApi();
  // Copying the whole table first leaves the entries not replaced below pointing straight at the
  // library.
  BridgeApi api = g_linked;
  api.sessionNew = session_new;
  api.activate = activate;
  api.cancelComposition = cancel_composition;
  api.deactivate = deactivate;
  api.handleEvent = handle_event;
  api.refreshSegmentedPreview = refresh;
  return api;
}

TapReading tap_reading(std::uint64_t handle) {
  std::lock_guard lock(g_mutex);
  auto it = g_readings.find(handle);
  // Because find adds no entry, asking about an unknown handle leaves the map as it was and yields
  // the defaults.
  return it == g_readings.end() ? TapReading{} : it->second;
}

std::uint64_t tap_last_new_handle() {
  std::lock_guard lock(g_mutex);
  return g_last_new;
}

}  // namespace vanterol_term
