// A self-contained copy of everything a front end may show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vanterol/session/adapter_contract.h"

namespace vanterol_session {

struct CandidateDisplayEntry {
  std::string text;
  std::vector<std::string> roman_hints;  // at most 3
  bool recommended = false;    // an exact lexicon reading of the current input
  bool matches_input = false;  // equals the current input
  bool extra_flag = false;     // always false

  friend bool operator==(const CandidateDisplayEntry&, const CandidateDisplayEntry&) = default;
};

struct SegmentPreviewEntry {
  std::string output;
  std::string input;
  bool focused = false;

  friend bool operator==(const SegmentPreviewEntry&, const SegmentPreviewEntry&) = default;
};

struct SessionSnapshot {
  std::optional<std::uint64_t> selected_index;
  std::optional<std::uint64_t> focused_segment_index;
  std::optional<std::uint64_t> segment_edit_index;
  std::string composition;
  std::string preedit;
  std::vector<std::string> candidates;
  std::vector<CandidateDisplayEntry> candidate_display;
  std::vector<SegmentPreviewEntry> segments;
  std::vector<PhraseCandidate> phrase_candidates;
  std::uint64_t selected_phrase_index = 0;
  CursorRect cursor;
  bool enabled = true;
  bool focused = false;
  bool segmented = false;
  bool segment_edit_active = false;
  InputMode input_mode = InputMode::Roman;

  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

}  // namespace vanterol_session
