// Segments of a composition and the candidate-list rules they share with the
// flat list.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/engine/transliterator_api.h"
#include "vanterol/session/adapter_contract.h"
#include "vanterol/core/segment_refine/segment_refine.h"

namespace vanterol_session {

using Engine = vanterol_core::roman_lookup::TransliteratorApi;
using vanterol_core::decoder::HistoryMap;
using vanterol_core::segment_refine::connect_khmer_display;
using vanterol_core::segment_refine::KeySet;
using vanterol_core::segment_refine::normalize_visible_suggestions;
using vanterol_core::segment_refine::normalized_suggestion_key;
using vanterol_core::segment_refine::observation_segment_pairs;
using vanterol_core::segment_refine::SegmentedChoice;
using vanterol_core::segment_refine::SegmentedSession;
using vanterol_core::segment_refine::slice_chars;
using vanterol_core::segment_refine::SuggestionKeys;
using vanterol_core::segment_refine::char_len;

// Candidates per segment.
inline constexpr std::size_t kSegmentCandidateLimit = 10;

// Roman spellings shown with a candidate or a phrase segment.
inline constexpr std::size_t kRomanHints = 3;

// Moves the exact lexicon matches of `input` ahead of the rest, each part in
// its own order. Targets missing from the list are not added.
std::vector<std::string> exact_matches_first(const Engine& engine, std::string_view input,
                                             std::vector<std::string> list);
// The same, with the targets already asked of the engine.
std::vector<std::string> exact_matches_first(std::span<const std::string> targets,
                                             std::vector<std::string> list);

// suggest, display normalisation, then exact matches first.
std::vector<std::string> visible_candidate_list(const Engine& engine, std::string_view input,
                                                const HistoryMap& history);

// One segment's choice: its visible list with `preferred` (when given) first,
// else its own input when the list is empty; at most 10 candidates.
SegmentedChoice build_segment_choice(std::string input, std::optional<std::string> preferred,
                                     std::size_t start, const HistoryMap& history,
                                     const Engine& engine);

// A choice that holds only its first candidate, `preferred` in display
// form; complete_segment_list reads the rest.
SegmentedChoice deferred_segment_choice(std::string input, std::string_view preferred,
                                        std::size_t start);

// Reads the list of a deferred choice as build_segment_choice would have
// (its first candidate as the preferred one); other choices stay as they are.
void complete_segment_list(SegmentedChoice& choice, const HistoryMap& history,
                           const Engine& engine);

// Phrase records from decoded candidates, with up to three roman hints per segment.
std::vector<PhraseCandidate> to_phrase_candidates(
    const Engine& engine, std::span<const vanterol_core::decoder::DecodeCandidate> decoded);

// The same records written over `out`: the elements it keeps are
// overwritten, so that their strings and lists keep their room.
void fill_phrase_candidates(const Engine& engine,
                            std::span<const vanterol_core::decoder::DecodeCandidate> decoded,
                            std::vector<PhraseCandidate>& out);

// Which segment lists segments_from_first_phrase reads: all, or only the
// first segment's (the one focused), the others deferred.
enum class SegmentLists { All, FirstOnly };

// The segmented session of the first phrase, when it has two or more segments.
std::optional<SegmentedSession> segments_from_first_phrase(
    const std::vector<PhraseCandidate>& phrases, std::string_view raw, const HistoryMap& history,
    const Engine& engine, SegmentLists lists = SegmentLists::All);

// Recomputes every choice's range from its input; returns the joined inputs.
std::string recompute_segment_ranges_and_raw(std::vector<SegmentedChoice>& choices);

}  // namespace vanterol_session
