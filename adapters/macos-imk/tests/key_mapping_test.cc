#include "vanterol/macos_imk/key_mapping.h"

#include <gtest/gtest.h>

namespace vanterol_macos_imk {
namespace {

TEST(PageJumpTarget, SamePositionOnTheNewPageWithWrapAndClamp) {
  struct Case {
    std::size_t current, count, page_size;
    long long delta;
    std::size_t target;
  };
  const Case cases[] = {
      {3, 25, 10, 1, 13},   // next page
      {18, 25, 10, 1, 24},  // short last page: offset 8 clamps to its last row
      {23, 25, 10, 1, 3},   // last page wraps to the first
      {3, 25, 10, -1, 23},  // first page wraps to the last
      {13, 25, 10, -1, 3},  //
      {7, 10, 10, 1, 7},    // a single page: no move
      {0, 0, 10, 1, 0},     // no candidates
      {2, 5, 0, 1, 3},      // page size 0 counts as 1
      {4, 5, 1, 1, 0},      //
      {3, 25, 10, 0, 3},    // no delta
      {40, 25, 10, 1, 20},  // a selection past the list still counts by its page
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_jump_target(c.current, c.count, c.page_size, c.delta), c.target)
        << "current " << c.current << " count " << c.count << " page " << c.page_size << " delta "
        << c.delta;
  }
}

TEST(KeyTranslation, ScanCodesModifiersAndPageDeltas) {
  struct Code {
    std::uint16_t mac;
    std::uint32_t evdev;
  };
  // Letters, digits and punctuation from the standard evdev numbering; keys
  // without a code and codes past the table give 0.
  const Code codes[] = {{0, 30},  {1, 31},  {4, 35},  {5, 34},  {10, 0},  {12, 16}, {18, 2},
                        {22, 7},  {23, 6},  {29, 11}, {24, 13}, {27, 12}, {30, 27}, {33, 26},
                        {36, 0},  {39, 40}, {41, 39}, {42, 43}, {43, 51}, {44, 53}, {46, 50},
                        {47, 52}, {48, 0},  {49, 0},  {50, 41}, {51, 0},  {123, 0}, {0xFFFF, 0}};
  for (const auto& c : codes) EXPECT_EQ(evdev_scan_code(c.mac), c.evdev) << "mac " << c.mac;

  struct Mods {
    std::uint32_t mac, xkb;
  };
  const Mods mods[] = {
      {0x20000, 0x1},            // Shift
      {0x40000, 0x4},            // Control
      {0x80000, 0x8},            // Option is Mod1, never Mod5
      {0xE0000, 0xD},            //
      {0x10000, 0},              // Caps Lock
      {0x100000, 0},             // Command
      {0x200000 | 0x800000, 0},  // numeric pad, function
  };
  for (const auto& m : mods) EXPECT_EQ(xkb_modifiers(m.mac), m.xkb) << std::hex << m.mac;

  EXPECT_EQ(page_delta(0xFF55), -1);
  EXPECT_EQ(page_delta(0xFF56), 1);
  EXPECT_EQ(page_delta(0xFF54), 0);
}

}  // namespace
}  // namespace vanterol_macos_imk
