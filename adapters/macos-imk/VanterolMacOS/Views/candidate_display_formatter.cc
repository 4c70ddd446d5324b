/*
 * Pairs texts with metadata by position; the candidate list alone decides the length, so surplus
 * metadata is dropped.
 */
#include "Views/candidate_display_formatter.h"

namespace vanterol_frontend {

std::vector<MacosCandidateDisplayEntry> CandidateDisplayFormatter::displayEntries(
    const std::vector<std::string>& candidates,
    const std::vector<MacosCandidateDisplayEntry>& metadata) {
  std::vector<MacosCandidateDisplayEntry> out;
  out.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    MacosCandidateDisplayEntry entry;
    if (i < metadata.size()) {
      entry = metadata[i];
    } else {
      entry.lexiconVerified = true;
    }
    // Set after the metadata copy, so the candidate's own text replaces any output the metadata
    // carried.
    entry.output = candidates[i];
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vanterol_frontend
