// The candidate panel: paging, row texts, sizing and placement, over the
// headless window system.
#include "Views/candidate_panel.h"

#include <gtest/gtest.h>

#include "Headless/headless_platform.h"
#include "Views/candidate_display_formatter.h"

namespace vanterol_frontend {
namespace {

using headless::HeadlessPlatform;
using platform::ColorRole;
using platform::makeRect;

// Texts carry their own index ("c0", "c1", ...), so a row shows which candidate it came from.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("c" + std::to_string(i));
  return out;
}

// The selected index picks the page: 12 with pages of 10 gives the page starting at 10 and row 12
// - 10 = 2. A selection of 99 among 25 becomes 24, which is row 4 of a short last page, and a
// negative one becomes 0. An empty list gives no rows and row 0.
TEST(CandidatePanelLayout, PageSlice) {
  struct Case {
    int n;
    std::int64_t selected, pageSize;
    std::vector<std::string> rows;
    std::size_t row;
  };
  const Case cases[] = {
      {25, 12, 10, {"c10", "c11", "c12", "c13", "c14", "c15", "c16", "c17", "c18", "c19"}, 2},
      {25, 99, 10, {"c20", "c21", "c22", "c23", "c24"}, 4},  // clamped to the last
      {3, -4, 10, {"c0", "c1", "c2"}, 0},
      {3, 2, 0, {"c2"}, 0},  // page size below 2 is 1
      {0, 5, 10, {}, 0},
  };
  for (const Case& c : cases) {
    const auto page = CandidatePanelLayout::pageSlice(numbered(c.n), c.selected, c.pageSize);
    EXPECT_EQ(page.rows, c.rows);
    EXPECT_EQ(page.selected, c.row);
  }
}

// Metadata belongs to a candidate by index, not by text: "a" keeps its own text and takes only the
// flags and hints of the entry named "other". "b" has no entry at its index and gets the defaults.
TEST(CandidateDisplayFormatter, PairsByPositionWithPlainDefaults) {
  MacosCandidateDisplayEntry meta{"other", true, {"kh"}, true, false};
  const auto entries = CandidateDisplayFormatter::displayEntries({"a", "b"}, {meta});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (MacosCandidateDisplayEntry{"a", true, {"kh"}, true, false}));
  EXPECT_EQ(entries[1], (MacosCandidateDisplayEntry{"b", false, {}, false, true}));
}

TEST(CandidatePanel, RowTexts) {
  using M = MacosSurfaceMode;
  const MacosCandidateDisplayEntry plain{"\u1780", false, {}, false, true};
  const MacosCandidateDisplayEntry hinted{"\u1780", false, {"ka", "kaa"}, true, true};
  EXPECT_EQ(CandidatePanel::rowText(plain, M::flat), "\u1780  \u2248");
  EXPECT_EQ(CandidatePanel::rowText(hinted, M::flat), "\u2726 \u1780  ka, kaa");
  EXPECT_EQ(CandidatePanel::rowText(hinted, M::phrase), "\u2726 \u1780");
  EXPECT_EQ(CandidatePanel::rowText(plain, M::segment), "\u1780");
}

// Members are built in this order and destroyed in reverse, so the headless platform exists before
// the panel that draws on it and goes after it.
struct Panel : ::testing::Test {
  HeadlessPlatform hp;
  platform::Platform p = hp.platform(true);
  CandidatePanel panel{p};
  // The panel has its window from construction on, so this is valid before the first update.
  headless::RecordingPanelWindow& window() { return *hp.windows.panels.back(); }
};

// No update has run here, so these are the settings the window was created with, including the 360
// x 120 starting size.
TEST_F(Panel, WindowIsAFloatingNonActivatingPanel) {
  const auto& s = window().settings;
  EXPECT_EQ(s.contentRect, makeRect(0, 0, 360, 120));
  EXPECT_EQ(s.styleMask, 128u);
  EXPECT_EQ(s.level, 3);
  EXPECT_EQ(s.collectionBehavior, 257u);
  EXPECT_TRUE(s.ignoresMouseEvents);
  EXPECT_FALSE(window().isVisible());
}

TEST_F(Panel, SecondPageNumbersAndSelection) {
  MacosRenderState s;
  s.candidates = numbered(25);
  // Index 12 lies on the page of candidates 10 to 19, so the third row is the highlighted one and
  // the numbers start again at 1.
  s.selectedIndex = 12;
  panel.update(s);
  const auto& rows = window().content.rows;
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].text.text, "c10  \u2248");
  EXPECT_EQ(rows[0].number.text, "1");
  EXPECT_EQ(rows[8].number.text, "9");
  EXPECT_EQ(rows[9].number.text, "") << "the tenth row has no number";
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].selected, i == 2);
  EXPECT_EQ(rows[2].background, ColorRole::accent);
  EXPECT_EQ(rows[2].text.color, ColorRole::white);
  EXPECT_EQ(rows[2].text.font.weight, platform::FontWeight::semibold);
  // A fixed 16, then 30 for each of ten rows and 2 for each of the nine gaps between them: 334.
  EXPECT_EQ(window().frame().size.height, 16 + 30 * 10 + 2 * 9);
  EXPECT_FALSE(window().isVisible()) << "an update never shows the panel";
}

// The width follows the widest content but is held between 180 and 360. Without chips the height
// comes from the rows alone; both chip cases come to 104, one with a row and one with none.
TEST_F(Panel, HeightAndWidthRules) {
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    std::vector<MacosSegmentEntry> segments;
    double width, height;
  };
  const std::string longText(80, 'x');
  const Case cases[] = {
      {"short texts", {"a", "b"}, {}, 180, 16 + 60 + 2},
      // "xxx...  ≈" is 83 scalars of 8 points: far past the maximum.
      {"long text", {longText}, {}, 360, 16 + 30},
      // Chips: 2 x 5 scalars x 8 + 6 + 24 = 110, below the minimum.
      {"segments only", {}, {{"aaaaa", "a", true}, {"bbbbb", "b", false}}, 180, 104},
      // Chips: 3 x 8 scalars x 8 + 12 + 24 = 228, + 16.
      {"wide chips", {"a"}, {{"12345678", "", false}, {"12345678", "", false},
                             {"12345678", "", false}}, 244, 104},
  };
  // One panel serves all the cases in turn, so an update must also shrink the window and drop the
  // rows and chips of the case before: the width goes 180, 360, 180, 244.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacosRenderState s;
    s.candidates = c.candidates;
    s.segments = c.segments;
    panel.update(s);
    EXPECT_EQ(panel.panelWidth(), c.width);
    EXPECT_EQ(window().frame().size, (platform::Size{c.width, c.height}));
    // The separator leaves out the same 16 points that the wide-chips case adds to its content:
    // 180 gives 164.
    EXPECT_EQ(window().content.separatorWidth, c.width - 16);
    EXPECT_EQ(window().content.segmentStripHidden, c.segments.empty());
    EXPECT_EQ(window().content.chips.size(), c.segments.size());
  }
}

TEST_F(Panel, ModelMarkersAndPhraseChips) {
  MacosRenderState s;
  s.candidates = {"a", "b"};
  // The entries differ only in text and in the last flag, so the red first unit on "a" and its
  // absence on "b" come from that flag alone.
  s.candidateDisplay = {{"a", false, {}, true, false}, {"b", false, {}, true, true}};
  s.segments = {{"x", "ka", true}, {"y", "", false}};
  s.surfaceMode = MacosSurfaceMode::phrase;
  panel.update(s);
  const auto& c = window().content;
  EXPECT_EQ(c.rows[0].text.text, "\u2726 a") << "no hints in the phrase surface";
  EXPECT_TRUE(c.rows[0].text.attributed);
  EXPECT_EQ(c.rows[0].text.firstUnitColor, ColorRole::systemRed) << "not lexicon-verified";
  EXPECT_TRUE(c.rows[1].text.attributed);
  EXPECT_EQ(c.rows[1].text.firstUnitColor, std::nullopt);
  EXPECT_EQ(c.chips[0].output.color, ColorRole::secondaryLabel);
  EXPECT_EQ(c.chips[0].output.background, ColorRole::clear) << "context chips: no highlight";
  ASSERT_TRUE(c.chips[0].input);
  EXPECT_EQ(c.chips[0].input->text, "ka");
  EXPECT_FALSE(c.chips[1].input) << "no second line without input";

  // Only the surface mode changes here, so the new chip colours come from it: the chip whose flag
  // is true gets the accent colours, the other the ordinary label colour.
  s.surfaceMode = MacosSurfaceMode::segment;
  panel.update(s);
  EXPECT_EQ(window().content.chips[0].output.color, ColorRole::accent);
  EXPECT_EQ(window().content.chips[0].output.background, ColorRole::accentTint);
  EXPECT_EQ(window().content.chips[1].output.color, ColorRole::label);
}

// The panel prefers 6 points below the caret, moves above it when that would leave the visible
// frame, and is then held inside that frame.
TEST_F(Panel, Placement) {
  // Screen 0: 1440 x 900 at the origin (visible 0..875); screen 1 to its right.
  hp.windows.screenList.push_back({makeRect(1440, 0, 800, 600), makeRect(1440, 40, 800, 560)});
  MacosRenderState s;
  s.candidates = {"a", "b"};
  panel.update(s);  // 180 x 78
  struct Case {
    const char* name;
    platform::Rect caret;
    platform::Point origin;
  };
  // Two rows make 16 + 60 + 2 = 78 high. At y = 50 the place below would be 50 - 6 - 78 = -34,
  // under the visible bottom, so the panel goes to 50 + 18 + 6 = 74. On the second screen the
  // bottom is 40, and 60 - 84 = -24 moves it up to 84 in the same way.
  const Case cases[] = {
      {"below the caret", makeRect(100, 500, 2, 18), {100, 500 - 6 - 78}},
      {"above near the bottom", makeRect(100, 50, 2, 18), {100, 50 + 18 + 6}},
      {"clamped at the right edge", makeRect(1400, 500, 2, 18), {1440 - 180, 416}},
      {"second screen's visible frame", makeRect(2200, 60, 2, 18), {2240 - 180, 84}},
      {"on no screen: the main screen", makeRect(5000, 5000, 2, 18), {1440 - 180, 875 - 78}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel.show(c.caret);
    EXPECT_EQ(window().frame().origin, c.origin);
    EXPECT_TRUE(window().isVisible());
  }
  EXPECT_EQ(window().orderFrontCount, 1) << "ordered front only when not visible";

  const auto log = hp.log.entries("panel");
  // Each of the five show() calls logs one entry, including those that only move a panel already
  // on screen.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].subsystem, "org.vanterol.inputmethod.Khmer");
  EXPECT_EQ(log[0].message,
            "[DEBUG-macos-imk-runtime] caret={{100, 500}, {2, 18}} screen={{0, 0}, {1440, 875}} "
            "panel={180, 78} origin={100, 416}");
}

// When the panel cannot fit, the right and top limits win over the left and bottom ones, so the
// origin becomes negative: 150 - 180 = -30 and 60 - 78 = -18.
TEST_F(Panel, PanelLargerThanTheAreaKeepsItsTopRightInside) {
  hp.windows.screenList = {{makeRect(0, 0, 150, 60), makeRect(0, 0, 150, 60)}};
  MacosRenderState s;
  s.candidates = {"a", "b"};
  panel.update(s);  // 180 x 78
  panel.show(makeRect(10, 30, 2, 18));
  EXPECT_EQ(window().frame().origin, (platform::Point{150 - 180, 60 - 78}));

  hp.windows.screenList.clear();
  panel.show(makeRect(10, 30, 2, 18));  // no screen at all: the caret is the area
  // The caret rectangle ends at x = 10 + 2 = 12 and y = 30 + 18 = 48, and these serve as the right
  // and top limits.
  EXPECT_EQ(window().frame().origin, (platform::Point{12 - 180, 48 - 78}));
}

}  // namespace
}  // namespace vanterol_frontend
