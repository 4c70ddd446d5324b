/*
 * Checks the Nida keymap at each stage, from its CSV text through the parsed table to the entry
 * found for a key press. kLayout is the reference: one test rebuilds the text from it byte for
 * byte, and another rebuilds the parsed entries. The parser tests use small texts of their own to
 * fix which rows are dropped. The typing tests then cover the choice of level and the fallback
 * from key code to character.
 */
#include "vanterol/session/nida_keymap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vanterol/support/utf8.h"

namespace vanterol_session {
namespace {

using vanterol_support::to_utf8;

// The layout: key name, evdev code, and the code points of each level
// (empty: no row for that level).
using Cps = std::array<char32_t, 2>;
// Unused places in a level are zero. A single code point leaves the second at 0, and {} leaves
// both at 0, which means the level has no row.
struct Key {
  std::string_view name;
  std::uint32_t code;
  Cps base, shift, altgr;

  // Takes 0 for base and 1 for shift; any other number gives altgr. The parsing test compares
  // these same numbers with the level of the entries.
  const Cps& level(int i) const { return i == 0 ? base : i == 1 ? shift : altgr; }
};

// The order matters: both the text and the parsed table are compared in sequence, key by key and
// then base, shift, altgr. The 48 keys give 48 base, 48 shift and 27 altgr rows, 123 in all.
const Key kLayout[] = {
    {"1", 2, {0x17E1}, {0x0021}, {0x200C}},
    {"2", 3, {0x17E2}, {0x17D7}, {0x0040}},
    {"3", 4, {0x17E3}, {0x0022}, {0x17D1}},
    {"4", 5, {0x17E4}, {0x17DB}, {0x0024}},
    {"5", 6, {0x17E5}, {0x0025}, {0x20AC}},
    {"6", 7, {0x17E6}, {0x17CD}, {0x17D9}},
    {"7", 8, {0x17E7}, {0x17D0}, {0x17DA}},
    {"8", 9, {0x17E8}, {0x17CF}, {0x002A}},
    {"9", 10, {0x17E9}, {0x0028}, {0x007B}},
    {"0", 11, {0x17E0}, {0x0029}, {0x007D}},
    {"minus", 12, {0x17A5}, {0x17CC}, {0x00D7}},
    {"equal", 13, {0x17B2}, {0x003D}, {0x17CE}},
    {"q", 16, {0x1786}, {0x1788}, {}},
    {"w", 17, {0x17B9}, {0x17BA}, {}},
    {"e", 18, {0x17C1}, {0x17C2}, {0x17AF}},
    {"r", 19, {0x179A}, {0x17AC}, {0x17AB}},
    {"t", 20, {0x178F}, {0x1791}, {}},
    {"y", 21, {0x1799}, {0x17BD}, {}},
    {"u", 22, {0x17BB}, {0x17BC}, {}},
    {"i", 23, {0x17B7}, {0x17B8}, {0x17A6}},
    {"o", 24, {0x17C4}, {0x17C5}, {0x17B1}},
    {"p", 25, {0x1795}, {0x1797}, {0x17B0}},
    {"bracket_left", 26, {0x17C0}, {0x17BF}, {0x17A9}},
    {"bracket_right", 27, {0x17AA}, {0x17A7}, {0x17B3}},
    {"a", 30, {0x17B6}, {0x17B6, 0x17C6}, {}},
    {"s", 31, {0x179F}, {0x17C3}, {}},
    {"d", 32, {0x178A}, {0x178C}, {}},
    {"f", 33, {0x1790}, {0x1792}, {}},
    {"g", 34, {0x1784}, {0x17A2}, {}},
    {"h", 35, {0x17A0}, {0x17C7}, {}},
    {"j", 36, {0x17D2}, {0x1789}, {}},
    {"k", 37, {0x1780}, {0x1782}, {}},
    {"l", 38, {0x179B}, {0x17A1}, {}},
    {"semicolon", 39, {0x17BE}, {0x17C4, 0x17C7}, {0x17D6}},
    {"apostrophe", 40, {0x17CB}, {0x17C9}, {0x17C8}},
    {"grave", 41, {0x00AB}, {0x00BB}, {0x200D}},
    {"backslash", 43, {0x17AE}, {0x17AD}, {0x005C}},
    {"z", 44, {0x178B}, {0x178D}, {}},
    {"x", 45, {0x1781}, {0x1783}, {}},
    {"c", 46, {0x1785}, {0x1787}, {}},
    {"v", 47, {0x179C}, {0x17C1, 0x17C7}, {}},
    {"b", 48, {0x1794}, {0x1796}, {}},
    {"n", 49, {0x1793}, {0x178E}, {}},
    {"m", 50, {0x1798}, {0x17C6}, {}},
    {"comma", 51, {0x17BB, 0x17C6}, {0x17BB, 0x17C7}, {0x002C}},
    {"period", 52, {0x17D4}, {0x17D5}, {0x002E}},
    {"slash", 53, {0x17CA}, {0x003F}, {0x002F}},
    {"space", 57, {0x200B}, {0x0020}, {0x00A0}},
};

// Upper case, padded with zeros to at least `width` digits: 2 at width 2 gives 02. A longer value
// is not cut, and the buffer holds the eight digits a 32-bit value can need.
std::string hex(std::uint32_t v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

// Zeros are skipped as unused places, so a level with one code point gets no NUL byte at its end.
std::string utf8_of(const Cps& cps) {
  std::string out;
  for (char32_t c : cps) {
    if (c != 0) vanterol_support::append_utf8(out, c);
  }
  return out;
}

bool has_level(const Cps& cps) { return cps[0] != 0; }

// For key a, code 30 is 1E, so its shift level becomes "a,1E,shift,17B6 17C6,nida.xml KBDKNI". A
// change to the embedded text, even in spacing or digit case, must be matched here.
TEST(NidaKeymapText, MatchesTheLayoutByteForByte) {
  static constexpr std::string_view kLevelNames[] = {"base", "shift", "altgr"};
  std::string expected = "key,scancode,modifiers,output_codepoints,source\n";
  for (const Key& key : kLayout) {
    for (int level = 0; level < 3; ++level) {
      const Cps& cps = key.level(level);
      if (!has_level(cps)) continue;
      expected += std::string(key.name) + "," + hex(key.code, 2) + "," +
                  std::string(kLevelNames[level]) + "," + hex(cps[0], 4);
      if (cps[1] != 0) expected += " " + hex(cps[1], 4);
      expected += ",nida.xml KBDKNI\n";
    }
  }
  const std::string_view text = nida_keymap_text();
  EXPECT_EQ(text.size(), 4192u);
  // One line feed for the header and one for each of the 123 rows, the last row included.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 124);
  EXPECT_EQ(text, expected);
}

TEST(NidaKeymap, ParsesEveryRowOfTheLayout) {
  std::vector<NidaKeymapEntry> expected;
  for (const Key& key : kLayout) {
    for (std::uint8_t level = 0; level < 3; ++level) {
      if (has_level(key.level(level))) {
        expected.push_back({utf8_of(key.level(level)), key.code, level});
      }
    }
  }
  const std::vector<NidaKeymapEntry>& map = *NIDA_KEYMAP;
  ASSERT_EQ(map.size(), 123u);
  EXPECT_EQ(map, expected);
  // The three counts add up to the 123 entries checked above, so no entry can carry another level.
  for (auto [level, count] : {std::pair{kNidaLevelBase, 48}, {kNidaLevelShift, 48},
                              {kNidaLevelAltgr, 27}}) {
    EXPECT_EQ(std::count_if(map.begin(), map.end(),
                            [level = level](const auto& e) { return e.level == level; }),
              count);
  }
  EXPECT_EQ(map.front(), (NidaKeymapEntry{to_utf8(U"\u17E1"), 2, kNidaLevelBase}));
  EXPECT_EQ(map.back(), (NidaKeymapEntry{to_utf8(U"\u00A0"), 57, kNidaLevelAltgr}));
  ASSERT_NE(find_nida_entry(30, kNidaLevelShift), nullptr);
  EXPECT_EQ(find_nida_entry(30, kNidaLevelShift)->output, to_utf8(U"\u17B6\u17C6"));
  // Code 16 is the q key, which has base and shift rows but no altgr row; the lookup gives null
  // and does not fall back to another level.
  EXPECT_EQ(find_nida_entry(16, kNidaLevelAltgr), nullptr);
  // The layout's keys are exactly the codes looked up directly.
  for (std::uint32_t code = 0; code < 70; ++code) {
    EXPECT_EQ(find_nida_entry(code, kNidaLevelBase) != nullptr, is_nida_scancode(code)) << code;
  }
}

// Equal addresses show that the threads got the same vector, not just equal copies. Each thread
// writes its own slot of a vector that is not resized, and the slots are read after the joins, so
// they need no lock.
TEST(NidaKeymap, ConcurrentFirstUseBuildsOneTable) {
  std::vector<const std::vector<NidaKeymapEntry>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &*NIDA_KEYMAP; });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) {
    EXPECT_EQ(p, seen.front());
    EXPECT_EQ(p->size(), 123u);
  }
}

// Six rows survive, in input order. A bad row is dropped alone and does not stop the ones after
// it. The limit on the code is on its value, not its length: 0FFFFFFFF has nine digits yet fits,
// while 100000000 is one too large.
TEST(ParseNidaKeymap, SkipsBadRowsAndToleratesSloppyOnes) {
  const std::string_view text =
      "key,scancode,modifiers,output_codepoints,source\r\n"
      "a,1E,base,17B6,src\r\n"              // CRLF
      "b, +30 , shift , 1794 ,x,y,z\n"      // padding, "+" prefix, extra commas in the rest
      "c,2e,altgr,17b6  17c6\n"             // lower-case hex, two spaces
      "d,2F,base,17B6\n"                    // four fields are enough
      "e,2F,base\n"                         // three are not
      "f,2G,base,17B6,x\n"                  // not hexadecimal
      "g,,base,17B6,x\n"                    // empty code
      "h,-2,base,17B6,x\n"                  // sign
      "i,100000000,base,17B6,x\n"           // above 32 bits
      "j,0FFFFFFFF,base,17B6,x\n"           // leading zero, still 32 bits
      "k,02,Shift,17B6,x\n"                 // modifiers are exact words
      "l,02,base,D800,x\n"                  // surrogate
      "m,02,base,110000,x\n"                // above U+10FFFF
      "n,02,base,17B6 zz,x\n"               // one bad piece spoils the line
      "o,02,base,   ,x\n"                   // no code point
      "\n"
      ",03,base,+41,x";                     // key not checked; no final line feed
  const std::vector<NidaKeymapEntry> want = {
      {to_utf8(U"\u17B6"), 0x1E, kNidaLevelBase},
      {to_utf8(U"\u1794"), 0x30, kNidaLevelShift},
      {to_utf8(U"\u17B6\u17C6"), 0x2E, kNidaLevelAltgr},
      {to_utf8(U"\u17B6"), 0x2F, kNidaLevelBase},
      {to_utf8(U"\u17B6"), 0xFFFFFFFF, kNidaLevelBase},
      {"A", 3, kNidaLevelBase},
  };
  EXPECT_EQ(parse_nida_keymap(text), want);
  EXPECT_TRUE(parse_nida_keymap("a,1E,base,17B6,src\n").empty());  // that is the header
  EXPECT_TRUE(parse_nida_keymap("").empty());
}

// All or nothing: one bad piece gives no result at all. The pairs DFFF and E000, 10FFFF and 110000
// sit on either side of the surrogate and upper limits. A comma does not separate pieces, and a
// lone "+" has no digits.
TEST(ParseCodepoints, Cases) {
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"17B6 17C6", to_utf8(U"\u17B6\u17C6")},
      {" \t17b6\t 17C6 ", to_utf8(U"\u17B6\u17C6")},
      {"+20AC", to_utf8(U"\u20AC")},
      {"10FFFF", to_utf8(U"\U0010FFFF")},
      {"110000", std::nullopt},
      {"DFFF", std::nullopt},
      {"E000", to_utf8(U"\uE000")},
      {"17B6,17C6", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(parse_codepoints(in), want) << in;
}

// Rows with key code 0 reach the fallback from keysym to key. The level still comes from the
// modifiers alone: 'A' without shift is lowered to the a key and gives its base output U+17B6, and
// with shift it gives U+17B6 U+17C6.
TEST(NidaTyping, KeysAndLevels) {
  constexpr std::uint32_t kShift = 0x1, kMod5 = 0x80;
  struct Row {
    const char* what;
    std::uint32_t keyval, keycode, modifiers;
    // No value means that no entry may be found, which differs from an entry with some other
    // output.
    std::optional<std::u32string_view> output;
  };
  const Row rows[] = {
      {"space", ' ', 57, 0, U"\u200B"},
      {"shift space", ' ', 57, kShift, U" "},
      {"mod5 space", ' ', 57, kMod5, U"\u00A0"},
      {"mod5 wins over shift", ' ', 57, kMod5 | kShift, U"\u00A0"},
      {"q has no altgr row", 'q', 16, kMod5, std::nullopt},
      {"the key code wins over the keysym", 'a', 16, 0, U"\u1786"},
      {"double quote falls back to the 3 key", '"', 0, kShift, U"\""},
      {"the level comes from the modifiers", '!', 0, 0, U"\u17E1"},
      {"capital letter is lowered", 'A', 0, 0, U"\u17B6"},
      {"capital letter with shift", 'A', 0, kShift, U"\u17B6\u17C6"},
      {"apostrophe falls back to its own key", '\'', 0, 0, U"\u17CB"},
      {"hash has no key", '#', 0, kShift, std::nullopt},
      {"non-ASCII character", 0x1780, 0, 0, std::nullopt},
      {"surrogate keysym", 0xD800, 0, 0, std::nullopt},
      {"keysym beyond Unicode", 0x110000, 0, 0, std::nullopt},
      {"BackSpace", 0xFF08, 14, 0, std::nullopt},
      {"Return", 0xFF0D, 28, 0, std::nullopt},
      {"Tab", 0xFF09, 15, 0, std::nullopt},
      {"Escape", 0xFF1B, 1, 0, std::nullopt},
  };
  for (const Row& r : rows) {
    const NidaKeymapEntry* entry = nida_entry_for_key(r.keyval, r.keycode, r.modifiers);
    if (!r.output) {
      EXPECT_EQ(entry, nullptr) << r.what;
    } else {
      ASSERT_NE(entry, nullptr) << r.what;
      EXPECT_EQ(entry->output, to_utf8(*r.output)) << r.what;
    }
  }
}

// Characters that share a key, such as 3 and the double quote, give the same code, so the codes
// are reduced to distinct ones. Getting 48 of them, all in the layout, shows that no layout key is
// out of reach.
TEST(NidaTyping, UsLayoutFallbackCoversEveryLayoutKey) {
  const std::string_view chars = " 1!2@3\"4$5%6^7&8*9(0)-_=+qwertyuiop[{]}asdfghjkl;:'`~\\|zxcvbnm,<.>/?";
  std::vector<std::uint32_t> codes;
  for (char c : chars) {
    const auto code = us_layout_scancode(static_cast<unsigned char>(c));
    ASSERT_TRUE(code.has_value()) << c;
    EXPECT_TRUE(is_nida_scancode(*code)) << c;
    codes.push_back(*code);
  }
  // std::unique drops only neighbouring repeats, so the codes must be sorted first.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  EXPECT_EQ(codes.size(), 48u);
  EXPECT_EQ(us_layout_scancode('Q'), 16u);
  EXPECT_EQ(us_layout_scancode('"'), 4u);
  EXPECT_EQ(us_layout_scancode('\''), 40u);
  EXPECT_EQ(us_layout_scancode('#'), std::nullopt);
}

}  // namespace
}  // namespace vanterol_session
