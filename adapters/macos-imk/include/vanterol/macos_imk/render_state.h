// What every adapter operation hands the front end: marked text, commit text
// and the candidate panel's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/session/ime_session.h"

namespace vanterol_macos_imk {

enum class MacosSurfaceMode : std::uint8_t { Flat, Phrase, Segment };
// The surface's own enumeration; copied value for value into the render state.
using CandidateSurfaceMode = MacosSurfaceMode;

struct MacosCandidateDisplayEntry {
  std::string output;
  bool recommended = false;
  std::vector<std::string> roman_hints;
  bool from_model = false;
  bool lexicon_verified = false;

  friend bool operator==(const MacosCandidateDisplayEntry&,
                         const MacosCandidateDisplayEntry&) = default;
};

struct MacosSegmentEntry {
  std::string output;
  std::string input;
  bool focused = false;

  friend bool operator==(const MacosSegmentEntry&, const MacosSegmentEntry&) = default;
};

struct MacosRenderState {
  std::vector<std::string> candidates;
  std::vector<MacosCandidateDisplayEntry> candidate_display;
  std::optional<std::uint64_t> selected_index;
  std::string preedit;
  std::vector<MacosSegmentEntry> segments;
  std::optional<std::uint64_t> focused_segment_index;
  std::optional<std::string> commit_text;
  bool segment_edit_active = false;
  std::optional<std::uint64_t> segment_edit_index;
  bool is_ready = false;
  bool consumed = false;
  bool preedit_changed = false;
  MacosSurfaceMode surface_mode = MacosSurfaceMode::Flat;

  // The state answered while the adapter has no session.
  static MacosRenderState empty() { return {}; }

  friend bool operator==(const MacosRenderState&, const MacosRenderState&) = default;
};

// Which of the session's three lists the panel shows.
struct CandidateSurface {
  std::optional<std::uint64_t> selected_index;
  std::vector<std::string> rows;
  std::vector<vanterol_session::CandidateDisplayEntry> display;
  std::vector<std::size_t> phrase_indices;  // Phrase mode: the phrase behind each row
  CandidateSurfaceMode mode = CandidateSurfaceMode::Flat;

  static CandidateSurface from_snapshot(const vanterol_session::SessionSnapshot& snapshot);
};

// The text with every White_Space character removed.
std::string provenance_key(std::string_view text);

// Taken by value: the marked text moves into the state, not copied.
MacosRenderState render_state(vanterol_session::SessionSnapshot snapshot,
                              const vanterol_session::SessionOutcome& outcome);

}  // namespace vanterol_macos_imk
