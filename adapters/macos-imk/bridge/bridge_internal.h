// The engine side of the bridge as seen from inside the engine: the object a
// handle names, the failure boundary, and the seams that tests use.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "vanterol/macos_imk/bridge.h"
#include "vanterol/macos_imk/engine_factory.h"
#include "vanterol/macos_imk/macos_imk_session.h"
#include "vanterol/macos_imk/panic_log.h"

namespace vanterol_macos_imk::bridge {

// What a handle points at: the adapter object with an intrusive count of the
// references that handles carry. The adapter's own warm-up reference is
// separate, so the adapter outlives the last handle while it warms up.
struct BridgeObject {
  std::atomic<std::int64_t> refs{1};
  MacosIMKSession::Handle adapter;
};

// The references carried by handles to the object `handle` names.
std::int64_t reference_count(std::uint64_t handle);

// The engine factory that `new` gives each adapter object; tests put a
// scripted engine here. The default builds from the built-in data.
void set_engine_factory(EngineFactory factory);

// Records an unexpected failure in `status`: code 2 and the message (a fixed
// placeholder when the failure has none).
void fail(VanterolCallStatus* status, std::string message);

// Runs `body` inside the failure boundary: anything it throws is logged
// through the failure hook and reported in `status`; then `fallback` is the
// answer.
template <typename Body, typename Result>
Result guarded(VanterolCallStatus* status, Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    fail(status, report_current_exception(VANTEROL_HERE));
  }
  return fallback;
}

}  // namespace vanterol_macos_imk::bridge
