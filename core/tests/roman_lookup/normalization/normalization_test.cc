#include "vanterol/core/roman_lookup/normalization/normalization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vanterol_core::roman_lookup::normalization {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Texts = std::vector<std::string>;

struct Case {
  std::string input;
  Texts expected;
};

TEST(Normalize, LowerCasesEachCharacterAndKeepsEverythingElse) {
  EXPECT_EQ(normalize("Khmer"), "khmer");
  EXPECT_EQ(normalize("Sok 2 Sabay!"), "sok 2 sabay!");
  EXPECT_EQ(normalize("\xC4\xB0"), "i\xCC\x87");  // U+0130 -> U+0069 U+0307
  // No word-final sigma: capital sigma at the end still maps to the plain small sigma.
  EXPECT_EQ(normalize("\xCE\x91\xCE\xA3"), "\xCE\xB1\xCF\x83");
  EXPECT_EQ(normalize("\xE1\x9E\x81Ka"), "\xE1\x9E\x81ka");  // Khmer letters stay
  EXPECT_EQ(normalize(""), "");
}

TEST(RomanSearchVariants, WorkedExamples) {
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"kk", {"kk", "k", "sk:k"}},
      {"chhnam", {"chhnam", "chnam", "cnam", "jhnam", "jnam", "sk:cnm"}},
      {"kors", {"kors", "kaoh", "sk:krs"}},
      {"ttt", {"ttt", "tt", "tttt", "sk:t"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roman_search_variants(c.input), c.expected) << c.input;
  }
}

TEST(RomanSearchVariants, StepsKeepTheirOrder) {
  const std::vector<Case> cases = {
      // Upper case is normalised first.
      {"KK", {"kk", "k", "sk:k"}},
      // Vowel table on the key.
      {"srae", {"srae", "sre", "sk:sr"}},
      // Consonant table on the key and on the collapsed key give different texts.
      {"kkhmer", {"kkhmer", "khmer", "kkmer", "kmer", "sk:kmr"}},
      // Final alias, a collision swap, then the consonant table over the final alias.
      {"thors", {"thors", "tors", "thaoh", "tthors", "taoh", "sk:trs"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roman_search_variants(c.input), c.expected) << c.input;
  }
}

TEST(RomanSearchVariants, WorksOnCharactersNotBytes) {
  // KHA then KO share their first two bytes; a byte-wise collapse would eat them.
  EXPECT_THAT(roman_search_variants("\xE1\x9E\x81\xE1\x9E\x82"),
              ElementsAre("\xE1\x9E\x81\xE1\x9E\x82", "sk:\xE1\x9E\x81\xE1\x9E\x82"));
  // A doubled Khmer letter collapses like a doubled Latin one.
  EXPECT_THAT(roman_search_variants("\xE1\x9E\x81\xE1\x9E\x81"),
              ElementsAre("\xE1\x9E\x81\xE1\x9E\x81", "\xE1\x9E\x81", "sk:\xE1\x9E\x81"));
}

TEST(ApplyReplacements, RowsInOrderWithoutOverlapOrRescan) {
  const std::vector<std::pair<std::string, std::string>> consonant_cases = {
      {"chhnam", "cnam"},  // "chh" is consumed before "ch" is looked at
      {"kiet", "git"},     // before "kit"
      {"tthom", "tom"},    // "tth" before "th" and "tt"
      {"ngh", "n"},        // row 8 gives "nh", row 9 then gives "n"
      {"tttt", "tt"},      // two non-overlapping "tt", and the row does not rescan its output
      {"Khmer", "Khmer"},  // tables are lower case; nothing is normalised here
      {"", ""},
  };
  for (const auto& [input, expected] : consonant_cases) {
    EXPECT_EQ(apply_replacements(input, kConsonantReplacements), expected) << input;
  }
  // Row 2 makes the "ea" that row 3 then replaces.
  EXPECT_EQ(apply_replacements("aeuaeav", kVowelReplacements), "eev");
  const Replacement empty_from[] = {{"", "x"}, {"a", "b"}};
  EXPECT_EQ(apply_replacements("aa", empty_from), "bb");
}

TEST(NormalizeFinalAliases, FirstMatchingEndingOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bars", "baaoh"}, {"aor", "aoh"},  {"o", "o"},      {"", ""},       {"aoh", "aoh"},
      {"kaors", "kaoh"}, {"kos", "kaoh"}, {"koh", "kaoh"}, {"rsa", "rsa"}, {"kors", "kaoh"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_final_aliases(input), expected) << input;
  }
}

TEST(ConsonantSkeleton, DropsVowelsAndMergesRuns) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chhnam", "cnm"}, {"aeiouy", ""}, {"kak", "k"},  {"kkhmer", "kmr"},
      {"sabay", "sb"},   {"", ""},       {"tttt", "t"}, {"phnom penh", "pnm pn"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(consonant_skeleton(input), expected) << input;
  }
}

TEST(CollisionVariants, OneOccurrenceAtATimeOnTheInputOnly) {
  const std::vector<Case> cases = {
      {"ttt", {"tt", "tttt"}},
      // The "j" made by the first row is not swapped back by the second.
      {"ch", {"j"}},
      {"jeu", {"cheu", "jue"}},
      {"pap", {"bbap", "pabb"}},
      {"bbb", {"pb", "bp"}},
      {"kom", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collision_variants(c.input), c.expected) << c.input;
  }
}

TEST(PushVariant, SkipsEmptyAndRepeats) {
  Texts list;
  VariantSet seen;
  for (const char* candidate : {"a", "", "b", "a", "b", "c"}) push_variant(list, seen, candidate);
  EXPECT_THAT(list, ElementsAre("a", "b", "c"));
  EXPECT_TRUE(seen.contains("c"));
  EXPECT_FALSE(seen.contains(""));
}

TEST(CharNgrams, Bigrams) {
  EXPECT_THAT(char_ngrams("abcd"), ElementsAre("ab", "bc", "cd"));
  EXPECT_THAT(char_ngrams("ab"), ElementsAre("ab"));
  EXPECT_THAT(char_ngrams("a"), ElementsAre("a"));
  EXPECT_THAT(char_ngrams(""), IsEmpty());
  EXPECT_THAT(char_ngrams("aaa"), ElementsAre("aa", "aa"));
  // Three Khmer characters of three bytes each.
  EXPECT_THAT(char_ngrams("\xE1\x9E\x81\xE1\x9F\x92\xE1\x9E\x98"),
              ElementsAre("\xE1\x9E\x81\xE1\x9F\x92", "\xE1\x9F\x92\xE1\x9E\x98"));
  EXPECT_THAT(char_ngrams("\xE1\x9E\x81\xE1\x9F\x92"), ElementsAre("\xE1\x9E\x81\xE1\x9F\x92"));
}

}  // namespace
}  // namespace vanterol_core::roman_lookup::normalization
