// A segmented composition and the clean-up of the suggestion texts a front end
// shows: Khmer words joined without spaces, deduplication by a key without
// white space, and per-segment pairs read from a shadow observation.
//
// Positions and lengths count characters (Unicode scalar values), not bytes.
#pragma once

#include <array>
#include <cstddef>
#include <forward_list>
#include <string>
#include <string_view>
#include <unordered_set>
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
  // Only the first candidate is read yet (and `selected` is 0): the holder
  // reads the rest before anything else looks at them.
  bool list_deferred = false;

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
// A set of keys viewed, not owned: the texts they view must outlive it. A
// scan while it is short (as a list of suggestions nearly always is), a hash
// set beyond.
class KeySet {
 public:
  // True when `key` was not in the set yet.
  bool insert(std::string_view key);
  bool contains(std::string_view key) const;

 private:
  static constexpr std::size_t kScanned = 32;
  std::array<std::string_view, kScanned> scanned_{};
  std::size_t count_ = 0;
  std::unordered_set<std::string_view> hashed_;
};

// normalized_suggestion_key of texts that outlive it, as views: a text
// without white space is its own key and is not copied.
class SuggestionKeys {
 public:
  std::string_view of(std::string_view text);

 private:
  std::forward_list<std::string> spaced_;
};

// Display forms, first occurrence per suggestion key, in the given order.
std::vector<std::string> normalize_visible_suggestions(std::vector<std::string> suggestions);

// (roman input, Khmer output) per segment of the weighted first reading: from
// the observation's segments, else from its "input=>output" previews.
std::vector<std::pair<std::string, std::string>> observation_segment_pairs(
    const decoder::observer::ShadowObservation& observation);

}  // namespace vanterol_core::segment_refine
