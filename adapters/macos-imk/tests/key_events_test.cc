#include <gtest/gtest.h>

#include "adapter_fixture.h"

namespace vanterol_macos_imk {
namespace {

using testing::AdapterTest;
using testing::Engines;
using testing::type;
using vanterol_testing::phrase;
using Strings = std::vector<std::string>;

constexpr std::uint32_t kDown = 0xFF54, kUp = 0xFF52, kPageUp = 0xFF55, kPageDown = 0xFF56;
constexpr std::uint32_t kMacShift = 0x20000, kMacControl = 0x40000, kMacOption = 0x80000;

Strings numbered(const std::string& prefix, int n) {
  Strings out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// A flat composition "a" with `n` candidates.
Engines flat_engines(int n) {
  Engines engines;
  engines.live.script->suggest["a"] = numbered("w", n);
  return engines;
}

MacosRenderState key(MacosIMKSession& adapter, std::uint32_t keyval, std::uint32_t flags = 0,
                     std::uint16_t mac_keycode = 0xFFFF) {
  auto state = adapter.handle_event(keyval, mac_keycode, flags);
  EXPECT_TRUE(state);
  return state ? *state : MacosRenderState{};
}

TEST_F(AdapterTest, PageJumpsMoveTheSelectionByWholePages) {
  struct Case {
    int downs;  // Down presses before the jump
    std::uint32_t key;
    std::uint64_t selected;
  };
  const Case cases[] = {
      {3, kPageDown, 13}, {18, kPageDown, 24}, {23, kPageDown, 3},
      {3, kPageUp, 23},   {0, kPageDown, 10},  {13, kPageUp, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.downs << " downs, key " << std::hex << c.key);
    Engines engines = flat_engines(25);
    MacosIMKSession& adapter = start_ready(engines);
    type(adapter, "a");
    for (int i = 0; i < c.downs; ++i) key(adapter, kDown);
    const auto state = key(adapter, c.key);
    EXPECT_EQ(state.selected_index, c.selected);
    EXPECT_TRUE(state.consumed);
    EXPECT_EQ(state.candidates.size(), 25u);
  }
}

TEST_F(AdapterTest, PageJumpEdges) {
  // Ten candidates or fewer: nothing to move, the key is consumed, even with Control.
  Engines ten = flat_engines(10);
  MacosIMKSession& small = start_ready(ten);
  type(small, "a");
  key(small, kDown);
  for (std::uint32_t flags : {0u, kMacControl}) {
    const auto state = key(small, kPageDown, flags);
    EXPECT_TRUE(state.consumed);
    EXPECT_EQ(state.selected_index, 1u);
  }

  // Control or Option with a move needed: the synthetic Downs carry them, the
  // session refuses each, and the key is not consumed.
  Engines many = flat_engines(25);
  MacosIMKSession& big = start_ready(many);
  type(big, "a");
  for (std::uint32_t flags : {kMacControl, kMacOption}) {
    const auto state = key(big, kPageDown, flags);
    EXPECT_FALSE(state.consumed);
    EXPECT_EQ(state.selected_index, 0u);
  }
  EXPECT_EQ(key(big, kPageDown, kMacShift).selected_index, 10u) << "Shift is no obstacle";

  // No candidates: Page_Down reaches the session as an ordinary key.
  Engines none;
  MacosIMKSession& empty = start_ready(none);
  const auto state = key(empty, kPageDown);
  EXPECT_FALSE(state.consumed);
  EXPECT_TRUE(state.is_ready);
}

TEST_F(AdapterTest, ModifiersAndKeyCodesReachTheSession) {
  Engines engines = flat_engines(3);
  MacosIMKSession& adapter = start_ready(engines);
  const auto option = key(adapter, 'a', kMacOption, 0);
  EXPECT_FALSE(option.consumed) << "Option is Mod1, left to the application";
  EXPECT_EQ(option.preedit, "");
  const auto caps_command = key(adapter, 'a', 0x10000 | 0x100000, 0);
  EXPECT_TRUE(caps_command.consumed) << "Caps Lock and Command add no modifier";
  EXPECT_EQ(caps_command.preedit, "a");
}

// A segmented input "ab" whose phrase surface holds `n` rows: phrase i has
// two segments "a" + "b".
Engines phrase_engines(int n) {
  Engines engines;
  std::vector<vanterol_core::decoder::DecodeCandidate> phrases;
  for (int i = 0; i < n; ++i) {
    phrases.push_back(phrase({{"a", "x" + std::to_string(i)}, {"b", "y" + std::to_string(i)}}));
  }
  engines.live.script->phrases["ab"] = phrases;
  engines.live.script->suggest["a"] = {"x0", "x1"};
  return engines;
}

TEST_F(AdapterTest, PhraseSurfaceKeysChooseRows) {
  struct Case {
    int rows;
    std::vector<std::uint32_t> before;  // keys pressed first
    std::uint32_t key;
    std::uint32_t flags;
    std::optional<std::uint64_t> selected;  // the row chosen; absent: the key goes to the session
  };
  const Case cases[] = {
      {3, {kDown, kDown}, ' ', 0, 0},  // next row, wrapping
      {3, {kDown, kDown}, kUp, 0, 1},  //
      {3, {}, kDown, 0, 1},            // the first row counts as selected
      {3, {}, kUp, 0, 2},              // previous row wraps to the last
      {3, {}, '2', 0, 1},              //
      {3, {}, '5', 0, std::nullopt},   // past the rows: an ordinary digit
      {12, {}, '0', 0, 9},             //
      {9, {}, '0', 0, std::nullopt},   //
      {3, {}, ' ', kMacControl, 1},    // modifiers are not looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, key " << c.key);
    Engines engines = phrase_engines(c.rows);
    MacosIMKSession& adapter = start_ready(engines);
    auto before = type(adapter, "ab");
    ASSERT_EQ(before.surface_mode, MacosSurfaceMode::Phrase);
    ASSERT_EQ(before.candidates.size(), static_cast<std::size_t>(c.rows));
    for (auto k : c.before) before = key(adapter, k);
    const auto state = key(adapter, c.key, c.flags);
    EXPECT_TRUE(state.consumed);
    if (c.selected) {
      EXPECT_EQ(state.selected_index, c.selected);
      EXPECT_EQ(state.segments.front().output, "x" + std::to_string(*c.selected));
    } else {
      // The session's digit found no word of that number in the focused segment.
      EXPECT_EQ(state.selected_index, before.selected_index);
      EXPECT_EQ(state.segments, before.segments);
    }
  }
  Engines engines = phrase_engines(3);
  MacosIMKSession& adapter = start_ready(engines);
  type(adapter, "ab");
  EXPECT_EQ(key(adapter, 'c').preedit, "abc") << "other keys are typing";
}

TEST_F(AdapterTest, PhraseDigitsNameRowsOfTheShownPage) {
  // Tests the deviation: the panel shows phrase rows ten at a time, so a
  // digit picks a row of the page holding the selection, not of page one.
  struct Case {
    int downs;  // moves the selection to this row first
    std::uint32_t key;
    std::optional<std::uint64_t> selected;  // absent: the key goes to the session
  };
  const Case cases[] = {
      {12, '3', 12},            // page two: "3" is its third row
      {12, '1', 10},            //
      {12, '0', 19},            // a full page has a tenth row
      {21, '3', 22},            // short last page of three rows
      {21, '4', std::nullopt},  // past that page's rows
      {21, '0', std::nullopt},  // that page has no tenth row
      {2, '3', 2},              // page one as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.downs << " downs, key " << char(c.key));
    Engines engines = phrase_engines(23);
    MacosIMKSession& adapter = start_ready(engines);
    type(adapter, "ab");
    MacosRenderState moved;
    for (int i = 0; i < c.downs; ++i) moved = key(adapter, kDown);
    ASSERT_EQ(moved.selected_index, static_cast<std::uint64_t>(c.downs));
    const auto state = key(adapter, c.key);
    EXPECT_EQ(state.selected_index, c.selected.value_or(c.downs));
    EXPECT_EQ(state.segments.front().output, "x" + std::to_string(c.selected.value_or(c.downs)));
  }
}

TEST_F(AdapterTest, PageJumpsInThePhraseSurfaceLeaveThePhraseRows) {
  // The focused segment's list holds at most ten words, so a page jump there
  // needs no press: consumed, nothing moves, and no phrase row is chosen.
  Engines engines = phrase_engines(3);
  engines.live.script->suggest["a"] = numbered("s", 15);
  MacosIMKSession& adapter = start_ready(engines);
  const auto typed = type(adapter, "ab");
  const auto state = key(adapter, kPageDown);
  EXPECT_TRUE(state.consumed);
  EXPECT_EQ(state.surface_mode, MacosSurfaceMode::Phrase);
  EXPECT_EQ(state.selected_index, typed.selected_index);
  EXPECT_EQ(state.segments, typed.segments);
}

}  // namespace
}  // namespace vanterol_macos_imk
