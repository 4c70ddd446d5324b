// The panel's display entries: candidate texts paired by position with the
// engine's metadata.
#pragma once

#include <string>
#include <vector>

#include "Generated/render_state.h"

namespace vanterol_frontend {

struct CandidateDisplayFormatter {
  // Past the metadata's end an entry is plain: not recommended, no hints,
  // not from the model, lexicon-verified.
  static std::vector<MacosCandidateDisplayEntry> displayEntries(
      const std::vector<std::string>& candidates,
      const std::vector<MacosCandidateDisplayEntry>& metadata);
};

}  // namespace vanterol_frontend
