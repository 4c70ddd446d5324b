/*
 * Pins down the text form of a pack: how keys are normalized, how tab-separated lines become a map
 * from key to values, and how that map is written back. Parsing normalizes each key, trims the
 * values, then merges equal keys into sorted lists without repeats. Serializing writes one line
 * per value, and the last test joins both directions in a round trip.
 */
#include "vanterol/config/pack.h"

#include <gtest/gtest.h>

namespace vanterol_config {
namespace {

TEST(NormalizePackKey, KeepsLowerAsciiDigitsAndUnderscore) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"  Sok Sabay\t", "soksabay"},
      {"khmer-2_go!", "khmer2_go"},
      {"ABCxyz019", "abcxyz019"},
      {"ខ្មែរ", ""},                // non-ASCII letters are dropped, not folded
      {"\xC3\x89t\xC3\xA9", "t"},  // "Été"
      {"\u3000kh\u00A0mer\u2028", "khmer"},
      {"\xff\xfe", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_pack_key(c.in), c.want) << c.in;
}

TEST(ParsePackEntries, MergesSkipsAndSorts) {
  const PackEntries entries = parse_pack_entries(
      "Sok Sabay\tសុខសប្បាយ\n"
      "sok-sabay\t  សុខសប្បាយ \u3000\n"  // same key and, once trimmed, the same value
      "SOKSABAY\tសុខ\n"
      "no tab here\n"
      "\tvalue without key\n"
      "blank\t \t \n"
      "ខ្មែរ\tkhmer-only key part\n"
      "# comment?\tcounts as a line\n"
      "tabs\tinner\tstays\r\n"
      "crlf\tone\r\n"
      "lf\tone\n"
      "last\tno newline");
  // Three spellings reduce to "soksabay", and two of their values are equal once trimmed, so three
  // lines leave two values. A line with no tab, an empty normalized key or a blank value yields
  // nothing. Only the first tab splits, so "inner\tstays" keeps the second one.
  EXPECT_EQ(entries, (PackEntries{
                         {"comment", {"counts as a line"}},
                         {"crlf", {"one"}},
                         {"last", {"no newline"}},
                         {"lf", {"one"}},
                         {"soksabay", {"សុខ", "សុខសប្បាយ"}},
                         {"tabs", {"inner\tstays"}},
                     }));
}

TEST(ParsePackEntries, LineEndingsDoNotMatter) {
  EXPECT_EQ(parse_pack_entries("a\tx\r\nb\ty\r\n"), parse_pack_entries("a\tx\nb\ty\n"));
  EXPECT_EQ(parse_pack_entries("a\tx\n\n\n"), (PackEntries{{"a", {"x"}}}));
  EXPECT_TRUE(parse_pack_entries("").empty());
  // Bytes that are not UTF-8 pass through without harm.
  EXPECT_EQ(parse_pack_entries("k\t\xff\n"), (PackEntries{{"k", {"\xff"}}}));
}

TEST(SerializePackEntries, SortedLinesWithoutFinalNewline) {
  EXPECT_EQ(serialize_pack_entries({{"b", {"y", "x", "x"}}, {"a", {"z"}}}), "a\tz\nb\tx\nb\ty");
  EXPECT_EQ(serialize_pack_entries({}), "");
  // Bytewise order: a text sorts before the longer texts it begins, and
  // multi-byte characters after ASCII.
  EXPECT_EQ(serialize_pack_entries({{"k", {"ab", "a", "\xE1\x9E\x80", "b"}}}),
            "k\ta\nk\tab\nk\tb\nk\t\xE1\x9E\x80");
}

TEST(SerializePackEntries, ReadsBackToTheSameEntries) {
  const PackEntries entries = {
      {"a", {"x"}}, {"soksabay", {"សុខ", "សុខ សប្បាយ"}}, {"t_1", {"in\tner", "z"}}};
  // Equality holds because these keys are already normalized and the values sorted, unique and
  // trimmed; a list such as {"z", "x"} would come back reordered.
  EXPECT_EQ(parse_pack_entries(serialize_pack_entries(entries)), entries);
}

}  // namespace
}  // namespace vanterol_config
