/*
 * Turns a session snapshot and the outcome of a step into the state the adapter hands out. First
 * the candidate surface is chosen: the snapshot's own candidate list, or one row per phrase when
 * the input is segmented and no segment is being edited. render_state then builds its rows from
 * that surface, marks each with its origin by looking its text up among the phrases, and copies
 * the remaining fields from snapshot and outcome.
 */
#include "vanterol/macos_imk/render_state.h"

#include <unordered_map>

namespace vanterol_macos_imk {

using vanterol_session::CandidateDisplayEntry;
using vanterol_session::SessionSnapshot;

CandidateSurface CandidateSurface::from_snapshot(const SessionSnapshot& snapshot) {
  CandidateSurface surface;
  // Segment editing wins over segmentation: the list and its selection are then taken over
  // unchanged, and phrase_indices stays empty.
  if (!snapshot.segmented || snapshot.segment_edit_active) {
    surface.rows = snapshot.candidates;
    surface.display = snapshot.candidate_display;
    surface.selected_index = snapshot.selected_index;
    surface.mode = snapshot.segment_edit_active ? CandidateSurfaceMode::Segment
                                                : CandidateSurfaceMode::Flat;
    return surface;
  }
  surface.mode = CandidateSurfaceMode::Phrase;
  const auto& phrases = snapshot.phrase_candidates;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const auto& phrase = phrases[i];
    // A single-segment lexicon phrase repeats the flat list: not shown.
    if (phrase.segments.size() <= 1 && !phrase.from_model) continue;
    // The hint is the segments' inputs joined by spaces: segments "a" and "b" give "a b".
    std::string hint;
    for (std::size_t s = 0; s < phrase.segments.size(); ++s) {
      if (s) hint.push_back(' ');
      hint += phrase.segments[s].input;
    }
    // Skipped phrases make row numbers and phrase numbers differ, so each row records its phrase.
    // If phrase 0 is skipped, row 0 holds phrase 1 and phrase_indices[0] is 1.
    surface.phrase_indices.push_back(i);
    surface.rows.push_back(phrase.text);
    // Only phrase 0 is recommended; if it was skipped, no row is.
    surface.display.push_back(CandidateDisplayEntry{phrase.text, {std::move(hint)}, i == 0, false,
                                                    false});
    // The selection is translated from phrase number to row number. It stays empty when the
    // selected phrase was skipped.
    if (i == snapshot.selected_phrase_index && !surface.selected_index) {
      surface.selected_index = surface.rows.size() - 1;
    }
  }
  return surface;
}

std::string provenance_key(std::string_view text) {
  return vanterol_session::normalized_suggestion_key(text);
}

MacosRenderState render_state(SessionSnapshot snapshot,
                              const vanterol_session::SessionOutcome& outcome) {
  struct Provenance {
    bool from_model;
    bool lexicon_verified;
  };
  std::unordered_map<std::string, Provenance> provenance;
  provenance.reserve(snapshot.phrase_candidates.size());
  for (const auto& phrase : snapshot.phrase_candidates) {
    // Phrases whose texts normalize to the same key share one entry, and the last one wins.
    provenance.insert_or_assign(provenance_key(phrase.text),
                                Provenance{phrase.from_model, phrase.lexicon_verified});
  }
  // Must come before the preedit is moved out of the snapshot below.
  CandidateSurface surface = CandidateSurface::from_snapshot(snapshot);

  MacosRenderState state;
  state.candidates = std::move(surface.rows);
  state.candidate_display.reserve(surface.display.size());
  for (auto& entry : surface.display) {
    // A row that matches no phrase counts as lexicon-verified and not from the model.
    Provenance p{false, true};
    if (!provenance.empty()) {
      if (auto it = provenance.find(provenance_key(entry.text)); it != provenance.end()) {
        p = it->second;
      }
    }
    state.candidate_display.push_back({std::move(entry.text), entry.recommended,
                                       std::move(entry.roman_hints), p.from_model,
                                       p.lexicon_verified});
  }
  state.selected_index = surface.selected_index;
  state.preedit = std::move(snapshot.preedit);
  state.segments.reserve(snapshot.segments.size());
  for (const auto& s : snapshot.segments) state.segments.push_back({s.output, s.input, s.focused});
  state.focused_segment_index = snapshot.focused_segment_index;
  state.commit_text = outcome.commit_text;
  state.segment_edit_active = snapshot.segment_edit_active;
  state.segment_edit_index = snapshot.segment_edit_index;
  state.is_ready = true;
  state.consumed = outcome.consumed;
  // No earlier preedit is known here to compare with; simple_operation passes the state on to
  // track_preedit afterwards.
  state.preedit_changed = false;
  state.surface_mode = surface.mode;
  return state;
}

}  // namespace vanterol_macos_imk
