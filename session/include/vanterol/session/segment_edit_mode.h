// The state of editing one segment of a segmented composition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vanterol/session/adapter_contract.h"
#include "vanterol/session/segment_model.h"

namespace vanterol_session {

struct SegmentEditState {
  SegmentedChoice saved;  // the edited choice when its editing began
  std::size_t index = 0;
  bool replace_on_type = true;  // the next printable key replaces the input
  // The whole segmented composition when the edit (re)started. Escape puts it
  // back, so that a re-split made while editing cannot leave `raw` holding
  // lost or repeated characters. Its segments' lists may still be deferred,
  // as in the composition.
  SegmentedSession saved_session;
  // The phrase rows and their selection when the edit (re)started: retyping
  // clears them (they read the old input), Escape brings them back with the
  // composition they belong to.
  std::vector<PhraseCandidate> saved_phrases;
  std::uint64_t saved_selected_phrase = 0;
};

}  // namespace vanterol_session
