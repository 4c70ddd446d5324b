#include "vanterol/core/segment_refine/segment_refine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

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

// Past a few dozen texts the keys seen are looked up another way: a repeat
// of an early text, of a late one and of a spaced one still goes.
TEST(SegmentRefine, LongListsDropRepeatsLikeShortOnes) {
  std::vector<std::string> distinct;
  for (int i = 0; i < 40; ++i) distinct.push_back("w" + std::to_string(i));
  std::vector<std::string> in = distinct;
  for (const std::string repeat : {"w1", "w38", "w\u00A02", "w 39"}) in.push_back(repeat);
  in.insert(in.begin() + 3, "w 1");
  EXPECT_EQ(normalize_visible_suggestions(in), distinct);
}

// Every kind of White_Space is dropped from a key and joins Khmer words,
// whatever its encoded length; a text without any is kept byte for byte,
// stray bytes included.
TEST(SegmentRefine, EveryWhiteSpaceCountsAndOtherBytesStay) {
  for (const std::string ws : {"\t", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000",
                               "\u200A", "\u202F", "\u205F", "\u3000"}) {
    EXPECT_EQ(normalized_suggestion_key("a" + ws + kKhnhom), "a" + kKhnhom) << ws;
    EXPECT_EQ(connect_khmer_display(kTov + ws + kKhnhom), kTov + kKhnhom) << ws;
  }
  const std::string stray = kKhnhom + "\xE1\x9E" + "\xFF" + "\u1799\u200B";
  EXPECT_EQ(normalized_suggestion_key(stray), stray);
  EXPECT_EQ(connect_khmer_display(stray), stray);
}

TEST(SegmentRefine, SlicingCountsCharacters) {
  const std::string text = "k" + kKhnhom + "x";
  EXPECT_EQ(slice_chars(text, 1, 6), kKhnhom);
  EXPECT_EQ(slice_chars(text, 6, 100), "x");
  EXPECT_EQ(slice_chars(text, 3, 3), "");
  EXPECT_EQ(slice_chars(text, 50, 60), "");
  EXPECT_EQ(char_len("\u1780"), 1u);
}

TEST(SegmentRefine, FocusMovesByDeltaThenClamps) {
  struct Case {
    std::size_t choices, focused;
    long long delta;
    std::size_t expected;
    bool moved;
  };
  const Case cases[] = {
      {3, 1, -5, 0, true},
      {3, 0, -1, 0, false},
      {3, 0, 1LL << 62, 2, true},
      {3, 1, 1, 2, true},
      {3, 10, -1, 2, true},  // from focus 10: 9, clamped to the last choice
      {3, 10, -8, 2, true},
      {3, 10, -9, 1, true},
      {3, 2, 5, 2, false},
      {3, SIZE_MAX, LLONG_MAX, 2, true},
      {3, 1, LLONG_MIN, 0, true},
      {1, 5, -1, 5, false},  // fewer than 2 choices: nothing changes
      {0, 0, 1, 0, false},
  };
  for (const auto& c : cases) {
    SegmentedSession s{.raw = "abc",
                       .choices = std::vector<SegmentedChoice>(c.choices),
                       .focused = c.focused};
    EXPECT_EQ(move_session_focus(s, c.delta), c.moved) << c.focused << " " << c.delta;
    EXPECT_EQ(s.focused, c.expected) << c.focused << " " << c.delta;
  }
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
