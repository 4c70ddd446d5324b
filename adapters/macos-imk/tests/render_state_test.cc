/*
 * Checks how a session snapshot and an outcome become the state that is drawn. The surface tests
 * cover the choice between phrase, segment and flat mode, and which rows, hints and selection each
 * one shows. The render tests cover what is added on top: the origin flags of each candidate and
 * the values taken from the outcome. Most cases start from one shared segmented snapshot and
 * change only the fields that matter.
 */
#include "vanterol/macos_imk/render_state.h"

#include <gtest/gtest.h>

namespace vanterol_macos_imk {
namespace {

using vanterol_session::PhraseCandidate;
using vanterol_session::SessionOutcome;
using vanterol_session::SessionSnapshot;

// Builds one segment per input, all with the same output, so the number of inputs decides whether
// a phrase counts as single-segment.
PhraseCandidate phrase(std::string text, std::vector<std::string> inputs, bool from_model = false,
                       bool verified = true) {
  PhraseCandidate p{std::move(text), {}, from_model, verified};
  for (auto& in : inputs) p.segments.push_back({in, "o", {}});
  return p;
}

SessionSnapshot segmented_snapshot() {
  SessionSnapshot s;
  s.segmented = true;
  s.preedit = "abcd";
  s.segments = {{"X", "ab", true}, {"Y", "cd", false}};
  s.focused_segment_index = 0;
  s.candidates = {"w1", "w2"};
  s.candidate_display = {{"w1", {}, true, false, false}, {"w2", {}, false, false, false}};
  s.selected_index = 1;
  return s;
}

TEST(CandidateSurface, PhraseModeKeepsMultiSegmentAndModelPhrases) {
  SessionSnapshot s = segmented_snapshot();
  // Only "Z" is dropped, being both single-segment and not from the model. "M" is just as short
  // but comes from the model, so it stays.
  s.phrase_candidates = {phrase("XY", {"ab", "cd"}), phrase("Z", {"abcd"}),
                         phrase("M", {"abcd"}, true), phrase("PQ", {"a", "bcd"})};
  s.selected_phrase_index = 1;  // the filtered single-segment lexicon phrase
  const auto surface = CandidateSurface::from_snapshot(s);
  EXPECT_EQ(surface.mode, CandidateSurfaceMode::Phrase);
  EXPECT_EQ(surface.rows, (std::vector<std::string>{"XY", "M", "PQ"}));
  // Rows map back to positions in the unfiltered list, so row 1 ("M") is phrase 2. Selection goes
  // the other way: phrase 3 becomes row 2, and the dropped phrase 1 has no row, which leaves
  // nothing selected.
  EXPECT_EQ(surface.phrase_indices, (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_FALSE(surface.selected_index);
  EXPECT_EQ(surface.display[0].roman_hints, (std::vector<std::string>{"ab cd"}));
  EXPECT_EQ(surface.display[1].roman_hints, (std::vector<std::string>{"abcd"}));
  EXPECT_TRUE(surface.display[0].recommended);
  EXPECT_FALSE(surface.display[2].recommended);

  s.selected_phrase_index = 3;
  EXPECT_EQ(CandidateSurface::from_snapshot(s).selected_index, 2u);
}

TEST(CandidateSurface, PhraseModeWithNothingKept) {
  SessionSnapshot s = segmented_snapshot();
  // The only phrase is filtered out, yet the mode stays Phrase with no rows. The snapshot's own
  // candidates "w1" and "w2" do not step in.
  s.phrase_candidates = {phrase("Z", {"abcd"})};
  const auto state = render_state(s, {});
  EXPECT_EQ(state.surface_mode, MacosSurfaceMode::Phrase);
  EXPECT_TRUE(state.candidates.empty());
  EXPECT_FALSE(state.selected_index);
  EXPECT_EQ(state.segments.size(), 2u);
}

TEST(CandidateSurface, SegmentAndFlatModesUseTheSnapshotLists) {
  SessionSnapshot s = segmented_snapshot();
  s.segment_edit_active = true;
  s.segment_edit_index = 0;
  const auto seg = CandidateSurface::from_snapshot(s);
  EXPECT_EQ(seg.mode, CandidateSurfaceMode::Segment);
  EXPECT_EQ(seg.rows, s.candidates);
  EXPECT_EQ(seg.selected_index, 1u);
  EXPECT_TRUE(seg.phrase_indices.empty());

  s.segmented = false;
  s.segment_edit_active = false;
  EXPECT_EQ(CandidateSurface::from_snapshot(s).mode, CandidateSurfaceMode::Flat);
}

TEST(RenderState, ProvenanceLastPhraseWinsAndDefaults) {
  SessionSnapshot s;
  s.preedit = "ab";
  s.candidates = {"K M", "other"};
  s.candidate_display = {{"K M", {"h"}, true, false, false}, {"other", {}, false, false, false}};
  s.selected_index = 0;
  // Both phrases reduce to the key "KM" once whitespace is removed, as does the candidate "K M".
  // The later one decides, giving from_model true and lexicon_verified false. "other" matches
  // neither phrase and gets the defaults, false and true.
  s.phrase_candidates = {phrase("KM", {"ab"}, false, true),
                         phrase("K\u00A0M", {"ab"}, true, false)};
  SessionOutcome outcome{std::string("done"), true, true};
  const auto state = render_state(s, outcome);
  EXPECT_EQ(state.surface_mode, MacosSurfaceMode::Flat);
  ASSERT_EQ(state.candidate_display.size(), 2u);
  EXPECT_TRUE(state.candidate_display[0].from_model);
  EXPECT_FALSE(state.candidate_display[0].lexicon_verified);
  EXPECT_EQ(state.candidate_display[0].roman_hints, (std::vector<std::string>{"h"}));
  EXPECT_FALSE(state.candidate_display[1].from_model);
  EXPECT_TRUE(state.candidate_display[1].lexicon_verified);
  EXPECT_EQ(state.commit_text, "done");
  EXPECT_TRUE(state.consumed);
  EXPECT_TRUE(state.is_ready);
  // Rendering leaves this flag false even with a pre-edit of "ab" present.
  EXPECT_FALSE(state.preedit_changed);
  // The key drops ASCII blanks and the ideographic space U+3000 alike, at the ends and in the
  // middle.
  EXPECT_EQ(provenance_key(" a\tb\u3000"), "ab");
}

TEST(RenderState, EmptyState) {
  const auto e = MacosRenderState::empty();
  EXPECT_FALSE(e.is_ready);
  EXPECT_FALSE(e.consumed);
  EXPECT_EQ(e.surface_mode, MacosSurfaceMode::Flat);
  EXPECT_TRUE(e.candidates.empty());
}

}  // namespace
}  // namespace vanterol_macos_imk
