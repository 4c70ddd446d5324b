/*
 * Builds the candidate lists, segments and phrase rows that the session shows from what an engine
 * returns. A list is normalized, then has its exact matches moved to the front, and for a segment
 * is also led by the preferred output and cut to a limit. Segments lie end to end, with start and
 * end counted in characters, not bytes. To save work, a segment may begin with its preferred
 * output alone and have its list read later by complete_segment_list.
 */
#include "vanterol/session/segment_model.h"

#include <algorithm>

namespace vanterol_session {

namespace {

// Moves the texts of `list` whose key is in `keys` ahead of the others, both
// parts in their order.
void move_keyed_first(std::vector<std::string>& list, const KeySet& keys) {
  SuggestionKeys list_keys;
  const auto keyed = [&](const std::string& s) { return keys.contains(list_keys.of(s)); };
  const auto first_other = std::find_if_not(list.begin(), list.end(), keyed);
  // What precedes first_other is already keyed, so if no keyed text comes after it there is
  // nothing to move.
  if (std::find_if(first_other, list.end(), keyed) == list.end()) return;  // already in order
  std::vector<std::string> others;
  // For [a, B, c, D] with B and D keyed, B and D are written to the first two slots while a and c
  // wait in others, then fill the last two. The write position stays behind the read position, so
  // no unread text is overwritten.
  auto front = first_other;
  for (auto it = first_other; it != list.end(); ++it) {
    if (keyed(*it)) {
      *front++ = std::move(*it);
    } else {
      others.push_back(std::move(*it));
    }
  }
  std::move(others.begin(), others.end(), front);
}

}  // namespace

std::vector<std::string> exact_matches_first(const Engine& engine, std::string_view input,
                                             std::vector<std::string> list) {
  return exact_matches_first(engine.exact_match_targets(input), std::move(list));
}

// Takes the targets ready-made, so a caller that keeps them, as recompute_composition_state does,
// need not ask the engine twice. Without targets the list comes back unchanged.
std::vector<std::string> exact_matches_first(std::span<const std::string> targets,
                                             std::vector<std::string> list) {
  if (targets.empty()) return list;
  SuggestionKeys target_keys;
  KeySet keys;
  for (const auto& t : targets) keys.insert(target_keys.of(t));
  move_keyed_first(list, keys);
  return list;
}

std::vector<std::string> visible_candidate_list(const Engine& engine, std::string_view input,
                                                const HistoryMap& history) {
  return exact_matches_first(engine, input,
                             normalize_visible_suggestions(engine.suggest(input, history)));
}

namespace {

// `preferred` first in `list` (moved there, or added), then the list cut to
// the segment limit.
void put_first_and_cap(std::vector<std::string>& list, std::string preferred) {
  // Compares whole texts, not normalized keys. The rotation keeps the order of the others: with c
  // preferred, [a, b, c, d] becomes [c, a, b, d].
  const auto it = std::find(list.begin(), list.end(), preferred);
  if (it == list.end()) {
    list.insert(list.begin(), std::move(preferred));
  } else if (it != list.begin()) {
    std::rotate(list.begin(), it, it + 1);
  }
  // The cut comes last, so a preferred text found beyond the limit has already moved to the front
  // and is kept.
  if (list.size() > kSegmentCandidateLimit) list.resize(kSegmentCandidateLimit);
}

}  // namespace

// The list is never left empty without a preferred output: the typed letters stand in when the
// engine offers nothing. The selection starts at the first candidate.
SegmentedChoice build_segment_choice(std::string input, std::optional<std::string> preferred,
                                     std::size_t start, const HistoryMap& history,
                                     const Engine& engine) {
  std::vector<std::string> list = visible_candidate_list(engine, input, history);
  if (preferred) {
    put_first_and_cap(list, connect_khmer_display(*preferred));
  } else if (list.empty()) {
    list.push_back(input);
  } else if (list.size() > kSegmentCandidateLimit) {
    list.resize(kSegmentCandidateLimit);
  }
  // Measured before input is moved into the result. With start 3 and input "kha", end is 6.
  const std::size_t end = start + char_len(input);
  return SegmentedChoice{std::move(input), std::move(list), start, end, 0};
}

// Makes no engine call; the final true marks the list as still to be read. Code that needs more
// than the first candidate must complete the list before using it.
SegmentedChoice deferred_segment_choice(std::string input, std::string_view preferred,
                                        std::size_t start) {
  const std::size_t end = start + char_len(input);
  return SegmentedChoice{std::move(input), {connect_khmer_display(preferred)}, start, end, 0, true};
}

// Does nothing on a list already read, so it may be called repeatedly. The single candidate shown
// so far goes to the front of the full list, so index 0 still means the same word.
void complete_segment_list(SegmentedChoice& choice, const HistoryMap& history,
                           const Engine& engine) {
  if (!choice.list_deferred) return;
  std::vector<std::string> list = visible_candidate_list(engine, choice.input, history);
  // The old front is moved out here, before the next line replaces the list that held it.
  put_first_and_cap(list, std::move(choice.candidates.front()));
  choice.candidates = std::move(list);
  choice.list_deferred = false;
}

// Resizes out instead of clearing it, so repeated calls reuse its storage. Elements may therefore
// hold values from an earlier decode, and a field added to these types has to be assigned here as
// well.
void fill_phrase_candidates(const Engine& engine,
                            std::span<const vanterol_core::decoder::DecodeCandidate> decoded,
                            std::vector<PhraseCandidate>& out) {
  out.resize(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto& d = decoded[i];
    PhraseCandidate& phrase = out[i];
    phrase.text = d.text;
    phrase.from_model = d.from_model;
    phrase.lexicon_verified = d.lexicon_verified;
    phrase.segments.resize(d.segments.size());
    for (std::size_t k = 0; k < d.segments.size(); ++k) {
      PhraseSegment& segment = phrase.segments[k];
      segment.input = d.segments[k].input;
      segment.output = d.segments[k].output;
      engine.exact_match_roman_variants_into(segment.input, segment.output, kRomanHints,
                                             segment.roman_hints);
    }
  }
}

std::vector<PhraseCandidate> to_phrase_candidates(
    const Engine& engine, std::span<const vanterol_core::decoder::DecodeCandidate> decoded) {
  std::vector<PhraseCandidate> out;
  fill_phrase_candidates(engine, decoded, out);
  return out;
}

// Only the first phrase counts, and it needs at least two segments; otherwise there is no
// segmented session. With FirstOnly the first segment, which gets the focus, has its full list and
// the later ones are deferred.
std::optional<SegmentedSession> segments_from_first_phrase(
    const std::vector<PhraseCandidate>& phrases, std::string_view raw, const HistoryMap& history,
    const Engine& engine, SegmentLists lists) {
  if (phrases.empty() || phrases.front().segments.size() < 2) return std::nullopt;
  std::vector<SegmentedChoice> choices;
  choices.reserve(phrases.front().segments.size());
  std::size_t start = 0;
  for (const auto& segment : phrases.front().segments) {
    if (lists == SegmentLists::FirstOnly && !choices.empty()) {
      choices.push_back(deferred_segment_choice(segment.input, segment.output, start));
    } else {
      choices.push_back(
          build_segment_choice(segment.input, segment.output, start, history, engine));
    }
    // Each segment begins where the previous one ended: inputs of six and three characters take 0
    // to 6 and 6 to 9.
    start = choices.back().end;
  }
  return SegmentedSession{std::string(raw), std::move(choices), 0};
}

// Restores the end-to-end ranges after an input was changed or split: "ab" and "cde" get 0 to 2
// and 2 to 5, and "abcde" is returned. The callers store that text as both the session's and the
// segments' raw input, which keeps the two equal.
std::string recompute_segment_ranges_and_raw(std::vector<SegmentedChoice>& choices) {
  std::string raw;
  std::size_t p = 0;
  for (auto& choice : choices) {
    choice.start = p;
    p += char_len(choice.input);
    choice.end = p;
    raw += choice.input;
  }
  return raw;
}

}  // namespace vanterol_session
