// The engine library's entry points, bound by the linker, and the process's
// start-up over them. Kept apart so that programs which bring their own
// table (tests) need not link the library.
#include "Generated/bridge_binding.h"
#include "main.h"

namespace vanterol_frontend {

// Each slot is bound by name, and a slot left out stays null from the struct's default. A new
// entry in BridgeApi therefore needs its own line here before anything calls it.
BridgeApi linkedBridgeApi() {
  BridgeApi api;
  api.contractVersion = vanterol_macos_imk_contract_version;
  api.checksumActivate = vanterol_macos_imk_checksum_activate;
  api.checksumCancelComposition = vanterol_macos_imk_checksum_cancel_composition;
  api.checksumDeactivate = vanterol_macos_imk_checksum_deactivate;
  api.checksumHandleEvent = vanterol_macos_imk_checksum_handle_event;
  api.checksumRefineComposition = vanterol_macos_imk_checksum_refine_composition;
  api.checksumRefineVisible = vanterol_macos_imk_checksum_refine_visible;
  api.checksumRefreshSegmentedPreview = vanterol_macos_imk_checksum_refresh_segmented_preview;
  api.checksumSetCursorLocation = vanterol_macos_imk_checksum_set_cursor_location;
  api.checksumToggleInputMode = vanterol_macos_imk_checksum_toggle_input_mode;
  api.checksumNew = vanterol_macos_imk_checksum_new;
  api.sessionNew = vanterol_macos_imk_session_new;
  api.sessionClone = vanterol_macos_imk_session_clone;
  api.sessionFree = vanterol_macos_imk_session_free;
  // Several session calls share one signature, so two swapped lines would still compile. The
  // interface check would not notice either, as it calls only the version and checksum functions.
  api.activate = vanterol_macos_imk_session_activate;
  api.cancelComposition = vanterol_macos_imk_session_cancel_composition;
  api.deactivate = vanterol_macos_imk_session_deactivate;
  api.handleEvent = vanterol_macos_imk_session_handle_event;
  api.refineComposition = vanterol_macos_imk_session_refine_composition;
  api.refineVisible = vanterol_macos_imk_session_refine_visible;
  api.refreshSegmentedPreview = vanterol_macos_imk_session_refresh_segmented_preview;
  api.setCursorLocation = vanterol_macos_imk_session_set_cursor_location;
  api.toggleInputMode = vanterol_macos_imk_session_toggle_input_mode;
  api.bufferFromBytes = vanterol_macos_imk_buffer_from_bytes;
  api.bufferFree = vanterol_macos_imk_buffer_free;
  return api;
}

const BridgeBinding& BridgeBinding::linked() {
  // Built on the first call, with thread-safe initialisation, and kept for the rest of the
  // process. Sessions store its address, so it has to stay in place.
  static const BridgeBinding binding(linkedBridgeApi());
  return binding;
}

int runInputMethod(const platform::Platform& platform) {
  // Static because controllers keep a reference to the context. It holds the platform by reference
  // too, so the caller's platform must live as long; a later call would still use the first one's.
  static const FrontEndContext context{platform, BridgeBinding::linked(),
                                       MacosModelArming::process()};
  return runInputMethod(context);
}

}  // namespace vanterol_frontend
