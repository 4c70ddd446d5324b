#include "vanterol/core/segment_refine/segment_refine.h"

#include <gtest/gtest.h>

namespace vanterol_core::segment_refine {
namespace {

const std::string kKhnhom = "\u1781\u17D2\u1789\u17BB\u17C6";  // ខ្ញុំ
const std::string kTov = "\u1791\u17C5";                        // ទៅ

TEST(SegmentRefine, ConnectKhmerDisplay) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {kKhnhom + " " + kTov, kKhnhom + kTov},
      {kKhnhom + "\u3000 " + kTov, kKhnhom + kTov},   // a run of white space
      {"ok " + kKhnhom, "ok " + kKhnhom},              // one word without Khmer
      {" " + kKhnhom + " ", " " + kKhnhom + " "},      // one word keeps its spaces
      {"", ""},
      {"\u19E0 \u1780", "\u19E0\u1780"},               // Khmer symbols count
  };
  for (const auto& c : cases) EXPECT_EQ(connect_khmer_display(c.in), c.out) << c.in;
}

TEST(SegmentRefine, NormalizeVisibleSuggestionsDedupesByKey) {
  const auto out = normalize_visible_suggestions(
      {"\u1780 \u1781", "\u1780\u1781", "a b", "ab", "a\u00A0b"});
  EXPECT_EQ(out, (std::vector<std::string>{"\u1780\u1781", "a b"}));
  EXPECT_EQ(normalized_suggestion_key(" a\tb\u2028c\u200B"), "abc\u200B");
}

TEST(SegmentRefine, SlicingCountsCharacters) {
  const std::string text = "k" + kKhnhom + "x";
  EXPECT_EQ(slice_chars(text, 1, 6), kKhnhom);
  EXPECT_EQ(slice_chars(text, 6, 100), "x");
  EXPECT_EQ(slice_chars(text, 3, 3), "");
  EXPECT_EQ(slice_chars(text, 50, 60), "");
  EXPECT_EQ(char_len("\u1780"), 1u);
}

TEST(SegmentRefine, FocusMovementClamps) {
  SegmentedSession s{.raw = "abc", .choices = {{}, {}, {}}, .focused = 1};
  EXPECT_TRUE(move_session_focus(s, -5));
  EXPECT_EQ(s.focused, 0u);
  EXPECT_FALSE(move_session_focus(s, -1));
  EXPECT_TRUE(move_session_focus(s, 1LL << 62));
  EXPECT_EQ(s.focused, 2u);
  SegmentedSession one{.raw = "a", .choices = {{}}, .focused = 0};
  EXPECT_FALSE(move_session_focus(one, 1));
}

TEST(SegmentRefine, SelectedAndComposedText) {
  SegmentedChoice none;
  EXPECT_EQ(none.selected_text(), "");
  SegmentedChoice out_of_range{.input = "a", .candidates = {"x", "y"}, .selected = 7};
  EXPECT_EQ(out_of_range.selected_text(), "x");
  SegmentedSession s{.raw = "ab",
                     .choices = {none, {.input = "b", .candidates = {"p", "q"}, .selected = 1}}};
  EXPECT_EQ(s.composed_text(), "q");
  s.focused = 9;
  EXPECT_TRUE(s.focused_candidates().empty());
}

TEST(SegmentRefine, ObservationPairs) {
  decoder::observer::ShadowObservation o;
  o.weighted_segment_previews = {"ab=>x=>y", "skip", "c=>z"};
  EXPECT_EQ(observation_segment_pairs(o),
            (std::vector<std::pair<std::string, std::string>>{{"ab", "x=>y"}, {"c", "z"}}));
  o.weighted_segments = {{"k", "K", 10000}};
  EXPECT_EQ(observation_segment_pairs(o),
            (std::vector<std::pair<std::string, std::string>>{{"k", "K"}}));
  EXPECT_TRUE(observation_segment_pairs({}).empty());
}

}  // namespace
}  // namespace vanterol_core::segment_refine
