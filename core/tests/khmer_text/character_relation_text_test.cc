/*
 * Checks the character relation text against a second copy of its table, kept here as code points.
 * build_text() turns the rows into the exact bytes expected, and the first test compares them with
 * what character_relation_text() returns, so row order, separators and the last line end all
 * count. The second test looks for a few unusual rows as literal UTF-8 bytes, which keeps it
 * independent of append_utf8() and of the row table. A change to the text therefore needs the same
 * change in the table, and often in the size and line counts too.
 */
#include "vanterol/core/khmer_text/character_relation_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "vanterol/support/utf8.h"

namespace vanterol_core::khmer_text {
namespace {

// The table row by row: the text's code points (zero-padded) and the pieces
// between the brackets.
struct Row {
  // Unused places are zero because aggregate initialisation fills them, and build_text() skips
  // zeros. The longest rows, such as U+17A0 U+17D2 U+1782 U+17CA, fill all four places, so the
  // array's length and not a terminator marks the end.
  std::array<char32_t, 4> text;
  std::string_view pieces;
};

// Order and repeats matter, since the rows are joined and compared as one text: U+17BB stands here
// twice with the same pieces, and U+179A twice with different ones.
const Row kRows[] = {
    {{0x1780}, "k"},
    {{0x1781}, "k,h"},
    {{0x1782}, "g,k"},
    {{0x1783}, "g,k,h"},
    {{0x17D2, 0x1783}, "g,k,h"},
    {{0x1784}, "n,g"},
    {{0x1784, 0x17C9}, "n,g"},
    {{0x1785}, "c,j,h"},
    {{0x1786}, "c,j,h"},
    {{0x1787}, "c,j,h"},
    {{0x1788}, "c,j,h"},
    {{0x17D2, 0x1788}, "c,j,h"},
    {{0x1789}, "n,h"},
    {{0x1789, 0x17C9}, "n,h"},
    {{0x178A}, "d"},
    {{0x178B}, "d,t,h"},
    {{0x178C}, "d"},
    {{0x178D}, "d,t,h"},
    {{0x17D2, 0x178D}, "d,t,h"},
    {{0x178E}, "n"},
    {{0x178F}, "t,d"},
    {{0x1790}, "t,h"},
    {{0x1791}, "t"},
    {{0x1792}, "t,h"},
    {{0x1793}, "n"},
    {{0x1794}, "b,p"},
    {{0x1794, 0x17C9}, "b,p"},
    {{0x17D2, 0x1794}, "b,p"},
    {{0x1795}, "b,p,h"},
    {{0x1796}, "p"},
    {{0x1797}, "p,h"},
    {{0x1798}, "m"},
    {{0x1799}, "y"},
    {{0x1799, 0x17C9}, "y"},
    {{0x17D2, 0x1799}, "y"},
    {{0x179A}, "r"},
    {{0x17D2, 0x179A}, "r"},
    {{0x179B}, "l"},
    {{0x179C}, "v"},
    {{0x179F}, "s"},
    {{0x17D2, 0x179E}, "s"},
    {{0x179D}, "s"},
    {{0x179E}, "s"},
    {{0x179F, 0x17CA}, "s"},
    {{0x17D2, 0x179F}, "s"},
    {{0x17A0}, "h"},
    {{0x17A0, 0x17CA}, "h"},
    {{0x17A1}, "l"},
    {{0x17A2}, "a,e,i,o,u"},
    {{0x17A2, 0x17CA}, "a,e,i,o,u"},
    {{0x17A0, 0x17D2, 0x1782}, "h,g,k"},
    {{0x17A0, 0x17D2, 0x1782, 0x17CA}, "h,g,k"},
    {{0x17A0, 0x17D2, 0x1793}, "h,n"},
    {{0x17A0, 0x17D2, 0x1798}, "h,m"},
    {{0x17A0, 0x17D2, 0x179B}, "h,l"},
    {{0x17A0, 0x17D2, 0x179C}, "h,v"},
    {{0x17A0, 0x17D2, 0x179C, 0x17CA}, "h,v"},
    {{0x17A0, 0x17D2, 0x179F}, "h,s"},
    {{0x17A0, 0x17D2, 0x179F, 0x17CA}, "h,s"},
    {{0x17B6}, "a,o,ea"},
    {{0x17B7}, "e,i,y"},
    {{0x17B8}, "e,i"},
    {{0x17B9}, "e,u,o,r,i"},
    {{0x17BA}, "e,u,o,r,i"},
    {{0x17BB}, "o,u"},
    {{0x17BC}, "o,u,a"},
    {{0x17BD}, "o,u,r"},
    {{0x17BE}, "o,e,r,u"},
    {{0x17BF}, "o,e,u,r"},
    {{0x17C0}, "i,e,a"},
    {{0x17C1}, "e"},
    {{0x17C2}, "a,e"},
    {{0x17C3}, "a,i,e"},
    {{0x17C4}, "a,o,u"},
    {{0x17C5}, "a,v,o"},
    {{0x0020, 0x17BB, 0x17C6}, "o,u,m,n,g"},
    {{0x17C6}, "o,a,u,m,n,g"},
    {{0x17B6, 0x17C6}, "a,m,n,g"},
    {{0x17C7}, "a,h,s"},
    {{0x17B7, 0x17C7}, "i,e,h,s"},
    {{0x17BB, 0x17C7}, "o,u,h,s"},
    {{0x17C1, 0x17C7}, "e,h,s"},
    {{0x17C4, 0x17C7}, "o,r,h,s"},
    {{0x17A5}, "i,e"},
    {{0x17A6}, "i,e"},
    {{0x17A7}, "u,o"},
    {{0x17A8}, "u,o"},
    {{0x17A9}, "u,o"},
    {{0x17AA}, "u,o"},
    {{0x17AB}, "r"},
    {{0x17AC}, "r"},
    {{0x17AD}, "l"},
    {{0x17AE}, "l"},
    {{0x17AF}, "a,e,ae"},
    {{0x17B0}, "a,i"},
    {{0x17B1}, "o,y,a,ao,or"},
    {{0x17B2}, "o,y,a"},
    {{0x17B3}, "a,o,u"},
    {{0x17C8}, "a"},
    {{0x17C9}, "g,b,n,m,y,r,p,h"},
    {{0x17CA}, "b,s,h,a,e,i,o,u"},
    {{0x17BB}, "o,u"},
    {{0x17CB}, "k,n,g,c,j,d,b,m,l,s,h"},
    {{0x17CC}, "t,n,p,m,y,g,k,r"},
    {{0x17CD}, "k,t,n"},
    {{0x17CE}, "a,k"},
    {{0x17CF}, "k,n"},
    {{0x17D0}, "n,s,m,l,n,g,p,h,t,v,b,c"},
    {{0x17D1}, "a,v"},
    {{0x17DB}, "a"},
    {{0x179A}, "a"},
    {{0x17D4}, "a"},
    {{0x17D8}, "a,l"},
    {{0x17D7}, "a"},
    {{0x17D5}, "a,\""},
    {{0x17D9}, "a"},
    {{0x17D6}, "a"},
};

// The row U+1781 with "k,h" comes to 10 bytes: 3 for the character, 2 for the comma and opening
// bracket, 3 for the pieces and 2 for the closing bracket and line end.
std::string build_text() {
  std::string out = "text,relation\n";
  for (const Row& row : kRows) {
    for (char32_t c : row.text) {
      if (c != 0) vanterol_support::append_utf8(out, c);
    }
    out += ",[";
    out += row.pieces;
    out += "]\n";
  }
  return out;
}

TEST(CharacterRelationText, MatchesTheTableByteForByte) {
  const std::string_view text = character_relation_text();
  // The size and counts narrow down a failure of the long comparison below. The 118 line ends are
  // the header's and those of 117 rows.
  EXPECT_EQ(text.size(), 1439u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 118);
  EXPECT_TRUE(text.ends_with('\n'));
  EXPECT_TRUE(vanterol_support::is_valid_utf8(text));
  EXPECT_EQ(text, build_text());
}

TEST(CharacterRelationText, KeepsTheOddRowsAsWritten) {
  const std::string_view text = character_relation_text();
  // The one row that opens with a space: readers trim it to U+17BB U+17C6.
  EXPECT_NE(text.find("\n \xE1\x9E\xBB\xE1\x9F\x86,[o,u,m,n,g]\n"), std::string_view::npos);
  // The one row with a double quote as a piece.
  EXPECT_NE(text.find("\n\xE1\x9F\x95,[a,\"]\n"), std::string_view::npos);
  // A byte order mark ahead of the header would fail here.
  EXPECT_TRUE(text.starts_with("text,relation\n\xE1\x9E\x80,[k]\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '"'), 1);
  // The row above already accounts for this one space, so a space after a comma in another row or
  // in the header would fail.
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1);
}

}  // namespace
}  // namespace vanterol_core::khmer_text
