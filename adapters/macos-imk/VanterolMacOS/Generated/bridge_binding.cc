/*
 * Checks that the engine library matches the values this front end was compiled with, and stops
 * the process if it does not. checked() runs runInterfaceCheck() once per binding, keeps the
 * outcome, and either returns the function table or prints interfaceMismatchMessage() and aborts.
 */
#include "Generated/bridge_binding.h"

#include <cstdio>
#include <cstdlib>

#include "vanterol/macos_imk/bridge_checksums.h"

namespace vanterol_frontend {

namespace checksums = vanterol_macos_imk::bridge;

InterfaceCheckResult runInterfaceCheck(const BridgeApi& api) {
  InterfaceCheckResult result;
  const std::uint32_t version = api.contractVersion();
  // A differing version ends the check before any checksum function is called.
  if (version != checksums::kContractVersion) {
    result.outcome = InterfaceCheckOutcome::contractVersionDiffers;
    result.expected = checksums::kContractVersion;
    result.found = version;
    return result;
  }
  // The name goes into the message; the getter is called only when the loop reaches its row.
  struct Expected {
    const char* name;
    std::uint16_t (*get)();
    std::uint16_t value;
  };
  const Expected order[] = {
      {"activate", api.checksumActivate, checksums::kChecksumActivate},
      {"cancel_composition", api.checksumCancelComposition, checksums::kChecksumCancelComposition},
      {"deactivate", api.checksumDeactivate, checksums::kChecksumDeactivate},
      {"handle_event", api.checksumHandleEvent, checksums::kChecksumHandleEvent},
      {"refine_composition", api.checksumRefineComposition, checksums::kChecksumRefineComposition},
      {"refine_visible", api.checksumRefineVisible, checksums::kChecksumRefineVisible},
      {"refresh_segmented_preview", api.checksumRefreshSegmentedPreview,
       checksums::kChecksumRefreshSegmentedPreview},
      {"set_cursor_location", api.checksumSetCursorLocation, checksums::kChecksumSetCursorLocation},
      {"toggle_input_mode", api.checksumToggleInputMode, checksums::kChecksumToggleInputMode},
      {"new", api.checksumNew, checksums::kChecksumNew},
  };
  for (const Expected& e : order) {
    const std::uint16_t found = e.get();
    if (found != e.value) {
      result.outcome = InterfaceCheckOutcome::checksumDiffers;
      result.function = e.name;
      // The 16-bit checksums widen into the 32-bit fields that the version comparison also uses.
      result.expected = e.value;
      result.found = found;
      return result;
    }
  }
  return result;
}

std::string interfaceMismatchMessage(const InterfaceCheckResult& r) {
  std::string what;
  if (r.outcome == InterfaceCheckOutcome::contractVersionDiffers) {
    what = "the bridge contract version differs (front end " + std::to_string(r.expected) +
           ", engine library " + std::to_string(r.found) + ")";
  } else {
    what = "the interface checksum of `" + r.function + "` differs (front end " +
           std::to_string(r.expected) + ", engine library " + std::to_string(r.found) + ")";
  }
  return "Vanterol: " + what +
         ": the front end and the engine library come from different interface definitions; "
         "clean and rebuild both.";
}

const BridgeApi& BridgeBinding::checked() const {
  // Concurrent first callers wait here until result_ is written. It does not change afterwards, so
  // the reads below need no lock.
  std::call_once(once_, [this] { result_ = runInterfaceCheck(api_); });
  if (result_.outcome != InterfaceCheckOutcome::passed) {
    const std::string message = interfaceMismatchMessage(result_);
    std::fprintf(stderr, "%s\n", message.c_str());
    // abort() need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
  }
  return api_;
}

}  // namespace vanterol_frontend
