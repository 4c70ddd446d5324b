// The front end's view of the engine library: a table of its C entry points
// and the once-computed check that the library was built from the same
// interface definition as the front end.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vanterol/macos_imk/bridge.h"

namespace vanterol_frontend {

// Every entry point the front end may call. The linked table points at the
// engine library; tests substitute their own to inject failures.
struct BridgeApi {
  std::uint32_t (*contractVersion)() = nullptr;
  std::uint16_t (*checksumActivate)() = nullptr;
  std::uint16_t (*checksumCancelComposition)() = nullptr;
  std::uint16_t (*checksumDeactivate)() = nullptr;
  std::uint16_t (*checksumHandleEvent)() = nullptr;
  std::uint16_t (*checksumRefineComposition)() = nullptr;
  std::uint16_t (*checksumRefineVisible)() = nullptr;
  std::uint16_t (*checksumRefreshSegmentedPreview)() = nullptr;
  std::uint16_t (*checksumSetCursorLocation)() = nullptr;
  std::uint16_t (*checksumToggleInputMode)() = nullptr;
  std::uint16_t (*checksumNew)() = nullptr;

  std::uint64_t (*sessionNew)(VanterolCallStatus*) = nullptr;
  std::uint64_t (*sessionClone)(std::uint64_t, VanterolCallStatus*) = nullptr;
  void (*sessionFree)(std::uint64_t, VanterolCallStatus*) = nullptr;

  VanterolBuffer (*activate)(std::uint64_t, VanterolCallStatus*) = nullptr;
  VanterolBuffer (*cancelComposition)(std::uint64_t, VanterolCallStatus*) = nullptr;
  VanterolBuffer (*deactivate)(std::uint64_t, VanterolCallStatus*) = nullptr;
  VanterolBuffer (*handleEvent)(std::uint64_t, std::uint32_t, std::uint16_t, std::uint32_t,
                                VanterolCallStatus*) = nullptr;
  VanterolBuffer (*refineComposition)(std::uint64_t, VanterolBuffer, VanterolCallStatus*) = nullptr;
  VanterolBuffer (*refineVisible)(std::uint64_t, VanterolCallStatus*) = nullptr;
  VanterolBuffer (*refreshSegmentedPreview)(std::uint64_t, VanterolBuffer,
                                            VanterolCallStatus*) = nullptr;
  VanterolBuffer (*setCursorLocation)(std::uint64_t, std::int32_t, std::int32_t, std::int32_t,
                                      std::int32_t, VanterolCallStatus*) = nullptr;
  VanterolBuffer (*toggleInputMode)(std::uint64_t, VanterolCallStatus*) = nullptr;

  VanterolBuffer (*bufferFromBytes)(VanterolBorrowedBytes, VanterolCallStatus*) = nullptr;
  void (*bufferFree)(VanterolBuffer, VanterolCallStatus*) = nullptr;
};

enum class InterfaceCheckOutcome : std::uint8_t { passed, contractVersionDiffers, checksumDiffers };

struct InterfaceCheckResult {
  InterfaceCheckOutcome outcome = InterfaceCheckOutcome::passed;
  std::string function;  // the checksum that differs
  std::uint32_t expected = 0;
  std::uint32_t found = 0;
};

// Compares the library's contract version, then its checksums in interface
// order (`new` last), with the values this front end was built with. Stops
// at the first difference.
InterfaceCheckResult runInterfaceCheck(const BridgeApi& api);

// The message of the deliberate stop after a failed check.
std::string interfaceMismatchMessage(const InterfaceCheckResult& result);

// One table with its check outcome, computed on first use and kept. The
// program has exactly one, for the linked engine library.
class BridgeBinding {
 public:
  explicit BridgeBinding(const BridgeApi& api) : api_(api) {}
  BridgeBinding(const BridgeBinding&) = delete;
  BridgeBinding& operator=(const BridgeBinding&) = delete;

  // The table, once the check has passed; a failed check stops the process
  // with a message naming what differs.
  const BridgeApi& checked() const;
  const BridgeApi& api() const { return api_; }

  // The process-wide binding of the linked engine library.
  static const BridgeBinding& linked();

 private:
  BridgeApi api_;
  mutable std::once_flag once_;
  mutable InterfaceCheckResult result_;
};

// The table of the engine library this program is linked with.
BridgeApi linkedBridgeApi();

}  // namespace vanterol_frontend
