/*
 * Pins down how khnormal() rewrites Khmer text into one order of marks, using rows of raw and
 * expected code points. The rows cover the sorting of marks within a cluster, the merging of split
 * vowels, the choice of shifter, the order of subscripts and the handling of joiners. Two helpers
 * are also tested alone: replace_compound_vowel_seq(), which does one merge without sorting, and
 * khmer_char_category(), whose ranges tell bases from the kinds of mark. Inputs are written as
 * UTF-32 and converted, because khnormal() and the merge helper work on UTF-8.
 */
#include "vanterol/core/khmer_text/khnormal.h"

#include <gtest/gtest.h>

#include <string>

#include "vanterol/support/utf8.h"

namespace vanterol_core::khmer_text {
namespace {

using vanterol_support::to_utf8;

// The views point at string literals, so a row owns nothing and stays valid for the whole run.
struct Case {
  const char* what;
  std::u32string_view input;
  std::u32string_view expected;
  // In the table the tag "xhm" changes a result just where a coeng follows a vowel: U+200D then
  // goes between the coeng and its consonant. The tag "km" adds nothing there.
  std::string_view lang = "";
};

// Code points are spelled out: most of these are combining marks that an
// editor would render on top of each other.
const Case kCases[] = {
    {"empty text", U"", U""},
    {"empty text, xhm", U"", U"", "xhm"},
    {"no Khmer", U"hello, world", U"hello, world"},
    {"no Khmer, xhm", U"hello, world", U"hello, world", "xhm"},
    {"marks already in order", U"\u1780\u17BB\u17C6", U"\u1780\u17BB\u17C6"},
    {"sign before post vowel is reordered", U"\u1780\u17C6\u17B6", U"\u1780\u17B6\u17C6"},
    {"equal categories keep their order", U"\u1780\u17C6\u17CB", U"\u1780\u17C6\u17CB"},
    {"equal categories keep their order, reversed", U"\u1780\u17CB\u17C6",
     U"\u1780\u17CB\u17C6"},
    {"robat sorts right after the base", U"\u1780\u17B6\u17CC", U"\u1780\u17CC\u17B6"},
    {"each cluster is sorted on its own", U"\u1780\u17C6\u17B6\u1781\u17C6\u17B6",
     U"\u1780\u17B6\u17C6\u1781\u17B6\u17C6"},
    {"marks without a base are not reordered", U"\u17C6\u17B6\u1780", U"\u17C6\u17B6\u1780"},
    {"a space ends the cluster", U"\u1780 \u17C6\u17B6", U"\u1780 \u17C6\u17B6"},
    {"independent vowel QE is a base", U"\u17A5\u17C6\u17B6", U"\u17A5\u17B6\u17C6"},
    {"independent vowel QAQ is not a base", U"\u17A3\u17C6\u17B6", U"\u17A3\u17C6\u17B6"},
    {"subscript stays behind its coeng", U"\u1780\u17B7\u17D2\u1780",
     U"\u1780\u17D2\u1780\u17B7"},
    {"xhm puts a joiner after a coeng that follows a vowel", U"\u1780\u17B7\u17D2\u1780",
     U"\u1780\u17D2\u200D\u1780\u17B7", "xhm"},
    {"other tags add no joiner", U"\u1780\u17B7\u17D2\u1780", U"\u1780\u17D2\u1780\u17B7",
     "km"},
    {"E then II becomes OE", U"\u1780\u17C1\u17B8", U"\u1780\u17BE"},
    {"II then E becomes OE", U"\u1780\u17B8\u17C1", U"\u1780\u17BE"},
    {"E then AA becomes OO", U"\u1780\u17C1\u17B6", U"\u1780\u17C4"},
    {"U between E and AA stays behind OO", U"\u1780\u17C1\u17BB\u17B6",
     U"\u1780\u17C4\u17BB"},
    // E U II -> OE U -> U OE, and U before OE is a shifter.
    {"E U II ends as shifter and OE", U"\u1780\u17C1\u17BB\u17B8", U"\u1780\u17CA\u17BE"},
    {"U before an above vowel after KA is triisap", U"\u1780\u17BB\u17B7",
     U"\u1780\u17CA\u17B7"},
    {"U before an above vowel after NGO is muusikatoan", U"\u1784\u17BB\u17B7",
     U"\u1784\u17C9\u17B7"},
    {"the nearest letter decides, here a subscript KA", U"\u1784\u17D2\u1780\u17BB\u17B7",
     U"\u1784\u17D2\u1780\u17CA\u17B7"},
    {"U before AA and nikahit is a shifter", U"\u1798\u17BB\u17B6\u17C6",
     U"\u1798\u17C9\u17B6\u17C6"},
    {"U before AA alone stays", U"\u1780\u17BB\u17B6", U"\u1780\u17BB\u17B6"},
    {"subscript RO moves last", U"\u1780\u17D2\u179A\u17D2\u1784",
     U"\u1780\u17D2\u1784\u17D2\u179A"},
    {"subscript DA becomes subscript TA", U"\u1780\u17D2\u178A", U"\u1780\u17D2\u178F"},
    {"base DA is kept", U"\u178A\u17B6", U"\u178A\u17B6"},
    {"two coengs together pass the joiner step", U"\u1780\u17D2\u17D2\u1780",
     U"\u1780\u17D2\u17D2\u1780"},
    {"coeng joiner at the cluster end is kept", U"\u1780\u17D2\u200D", U"\u1780\u17D2\u200D"},
    {"doubled non-joiner keeps one", U"\u1780\u200C\u200C", U"\u1780\u200C"},
    {"coeng joiner joiner keeps one joiner", U"\u1780\u17D2\u200D\u200D\u1781",
     U"\u1780\u17D2\u200D\u1781"},
    // The first joiner sorts last; the second and third stand before KHA.
    {"joiner joiner consonant keeps the first joiner", U"\u1780\u200D\u200D\u200D\u1781",
     U"\u1780\u200D\u1781\u200D"},
};

// The sort these rows describe has to be stable. U+17C6 and U+17CB are both of category Sign, and
// the table wants either input order back as it came, while U+17C6 before U+17B6 is swapped
// because a VowelPost goes ahead of a Sign.
TEST(Khnormal, EdgeCases) {
  for (const Case& c : kCases) {
    EXPECT_EQ(khnormal(to_utf8(c.input), c.lang), to_utf8(c.expected)) << c.what;
  }
}

TEST(Khnormal, InvalidBytesBecomeReplacementCharacters) {
  // The stray byte becomes one U+FFFD and does not disturb the cluster after it: the marks behind
  // KA are still sorted, from nikahit, AA to AA, nikahit.
  EXPECT_EQ(khnormal("\xFF\xE1\x9E\x80\xE1\x9F\x86\xE1\x9E\xB6", ""),
            "\xEF\xBF\xBD" + to_utf8(U"\u1780\u17B6\u17C6"));
  // The first two bytes of a three-byte character count as one error and give one U+FFFD, not two.
  EXPECT_EQ(khnormal("\xE1\x9E", ""), "\xEF\xBF\xBD");
}

// The merged vowel takes the place of E, and a U, UU or UA that stood between the two halves ends
// up behind it: E UU II becomes OE UU. Nothing is sorted, so II before E is left alone here,
// though khnormal() turns that pair into OE.
TEST(ReplaceCompoundVowelSeq, Cases) {
  struct Row {
    std::u32string_view input, expected;
  };
  const Row rows[] = {
      {U"\u17C1\u17B8", U"\u17BE"},
      {U"\u1780\u17C1\u17BC\u17B8\u1781", U"\u1780\u17BE\u17BC\u1781"},
      {U"\u17C1\u17C1\u17B8", U"\u17C1\u17BE"},
      {U"\u17C1\u17B7\u17B8", U"\u17C1\u17B7\u17B8"},  // only U, UU, UA may stand between
      {U"\u17C1\u17BB", U"\u17C1\u17BB"},
      {U"\u17C1", U"\u17C1"},
      {U"\u17B8\u17C1", U"\u17B8\u17C1"},
  };
  for (const Row& r : rows) {
    // The two numbers are the second half to look for, II, and the vowel that replaces the pair,
    // OE.
    EXPECT_EQ(replace_compound_vowel_seq(to_utf8(r.input), 0x17B8, 0x17BE), to_utf8(r.expected))
        << to_utf8(r.input);
  }
}

// Ranges are probed at their ends and just outside, where an off-by-one would show. The bases form
// two ranges, with U+17A3 and U+17A4 as Other between them, and Sign is split by the shifters,
// robat and coeng that lie among its members.
TEST(KhmerCharCategory, RangeBoundaries) {
  using C = KhmerCharCategory;
  const std::pair<char32_t, C> rows[] = {
      {0x177F, C::Other},       {0x1780, C::Base},       {0x17A2, C::Base},
      {0x17A3, C::Other},       {0x17A4, C::Other},      {0x17A5, C::Base},
      {0x17B3, C::Base},        {0x17B4, C::Other},      {0x17B5, C::Other},
      {0x17B6, C::VowelPost},   {0x17B7, C::VowelAbove}, {0x17BA, C::VowelAbove},
      {0x17BB, C::VowelBelow},  {0x17BD, C::VowelBelow}, {0x17BE, C::VowelPre},
      {0x17C5, C::VowelPre},    {0x17C6, C::Sign},       {0x17C7, C::FinalSign},
      {0x17C8, C::FinalSign},   {0x17C9, C::Shift},      {0x17CA, C::Shift},
      {0x17CB, C::Sign},        {0x17CC, C::Robat},      {0x17CD, C::Sign},
      {0x17D1, C::Sign},        {0x17D2, C::Coeng},      {0x17D3, C::Sign},
      {0x17D4, C::Other},       {0x17DC, C::Other},      {0x17DD, C::Sign},
      {0x200C, C::ZeroWidthNonJoiner},                   {0x200D, C::ZeroWidthJoiner},
  };
  for (const auto& [c, want] : rows) {
    // The cast is needed for the message, since C++20 deletes the char stream inserter for
    // char32_t. Together with std::hex it prints the code point's number.
    EXPECT_EQ(khmer_char_category(c), want) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace vanterol_core::khmer_text
