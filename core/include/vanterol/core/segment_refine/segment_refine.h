// A segmented composition and the clean-up of the suggestion texts a front end
// shows: Khmer words joined without spaces, deduplication by a key without
// white space, and per-segment pairs read from a shadow observation.
//
// Positions and lengths count characters (Unicode scalar values), not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/core/decoder/observer.h"

namespace vanterol_core::segment_refine {

struct SegmentedChoice {
  std::string input;
  std::vector<std::string> candidates;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t selected = 0;

  // The selected candidate; the first when `selected` is out of range; empty
  // without candidates.
  std::string selected_text() const;

  friend bool operator==(const SegmentedChoice&, const SegmentedChoice&) = default;
};

struct SegmentedSession {
  std::string raw;
  std::vector<SegmentedChoice> choices;
  std::size_t focused = 0;

  // Every choice's selected text, concatenated.
  std::string composed_text() const;
  // The focused choice's candidates; empty when `focused` is out of range.
  std::vector<std::string> focused_candidates() const;

  friend bool operator==(const SegmentedSession&, const SegmentedSession&) = default;
};

// Characters [start, end) of `text`; empty when start >= end or past the end.
std::string slice_chars(std::string_view text, std::size_t start, std::size_t end);
std::size_t char_len(std::string_view text);

// Moves the focus by `delta`, clamped to the choices; true when it moved.
// With fewer than two choices nothing changes.
bool move_session_focus(SegmentedSession& session, long long delta);

// Two or more white-space-separated words that all hold a Khmer character are
// joined without separator; anything else is returned unchanged.
std::string connect_khmer_display(std::string_view text);
// The text with every White_Space character removed.
std::string normalized_suggestion_key(std::string_view text);
// Display forms, first occurrence per suggestion key, in the given order.
std::vector<std::string> normalize_visible_suggestions(std::vector<std::string> suggestions);

// (roman input, Khmer output) per segment of the weighted first reading: from
// the observation's segments, else from its "input=>output" previews.
std::vector<std::pair<std::string, std::string>> observation_segment_pairs(
    const decoder::observer::ShadowObservation& observation);

}  // namespace vanterol_core::segment_refine
