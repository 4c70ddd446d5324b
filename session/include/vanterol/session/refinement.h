// A second, slower reading of the whole input from the visible refiner, in
// three steps so that the slow one holds no lock: copies taken from the
// session, a computation on those copies alone, and the session's acceptance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/session/adapter_contract.h"
#include "vanterol/session/segment_model.h"

namespace vanterol_session {

struct RefineInputs {
  std::string raw;
  std::shared_ptr<const Engine> visible_refiner;  // keeps the engine alive meanwhile
  HistoryMap history;
};

struct SegmentedRefinement {
  std::vector<std::string> candidates;
  std::vector<PhraseCandidate> phrase_candidates;
  std::optional<SegmentedSession> segmented;
};

// Reads only its arguments; safe to run while the session is used elsewhere.
SegmentedRefinement compute_segmented_refinement(const Engine& refiner, std::string_view raw,
                                                 const HistoryMap& history);

// True when `current` starts with Khmer (U+1780-U+17FF) and `refined` does not.
bool would_degrade_to_roman(const std::vector<std::string>& current,
                            const std::vector<std::string>& refined);

// True when a model-made, single-segment phrase holds Khmer.
bool refinement_carries_model_rescue(const std::vector<PhraseCandidate>& phrases);

}  // namespace vanterol_session
