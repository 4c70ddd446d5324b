// The engine library's entry points with a look at every answer on its way
// to the front end, so the host can show what the front end does not:
// readiness, the surface mode and how many refinements ran.
#pragma once

#include <cstdint>

#include "Generated/bridge_binding.h"
#include "Generated/render_state.h"

namespace vanterol_term {

struct TapReading {
  bool ready = false;
  vanterol_frontend::MacosSurfaceMode surface = vanterol_frontend::MacosSurfaceMode::flat;
  std::uint64_t refinements = 0;
};

// The linked table with the observing entry points in place.
vanterol_frontend::BridgeApi tapped_bridge_api();
// Safe from any thread.
TapReading tap_reading();

}  // namespace vanterol_term
