#include "vanterol/lexicon/obsolete_letters.h"

#include <gtest/gtest.h>

#include <set>

#include "vanterol/lexicon/romaniser.h"
#include "vanterol/lexicon/rows.h"

namespace vanterol_lexicon {
namespace {

TEST(ObsoleteLetters, AreFoundAndTheirWordsCountedAsNeverSeen) {
  for (const char* word : {"ឝ", "ទឝ", "ជ្យេឞ្ឋ", "ឣ", "ឤ", "ឨក"}) EXPECT_TRUE(has_obsolete_letter(word)) << word;
  for (const char* word : {"ស", "ទស", "ឥឡូវ", "ឲ្យ", "ឱកាស", "", "abc"}) {
    EXPECT_FALSE(has_obsolete_letter(word)) << word;
  }
  StringCountMap counts{{"ទឝ", 900}, {"ទស", 20}, {"ឝឝ", 5}};
  EXPECT_EQ(forget_obsolete_word_counts(counts), 2u);
  EXPECT_EQ(counts, (StringCountMap{{"ទស", 20}}));
}

// ឝ and ស are both spelt "s": the old word keeps only the spellings that no
// everyday word has, however it is counted.
TEST(ObsoleteLetters, AWordWithThemGivesUpTheSpellingsOfEverydayWords) {
  const std::vector<std::string> words{"ទស", "ទឝ"};
  const StringCountMap counts{{"ទស", 20}, {"ទឝ", 5000}};
  ASSERT_EQ(romanise("ទឝ", 1), romanise("ទស", 1));
  const std::vector<Entry> rows = select_rows(words, counts);
  std::set<std::string> everyday;
  for (const Entry& e : rows) {
    if (!has_obsolete_letter(e.target)) everyday.insert(e.roman);
  }
  ASSERT_TRUE(everyday.contains(romanise("ទស", 1).front()));
  std::size_t old_rows = 0;
  for (const Entry& e : rows) {
    if (!has_obsolete_letter(e.target)) continue;
    ++old_rows;
    EXPECT_FALSE(everyday.contains(e.roman)) << e.roman << " " << e.target;
  }
  EXPECT_GT(old_rows, 0u);  // ទឝ keeps the spellings that are its own
}

}  // namespace
}  // namespace vanterol_lexicon
