#include "vanterol/lexicon/clean_words.h"

#include <gtest/gtest.h>

#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"

namespace vanterol_lexicon {
namespace {

namespace rl = vanterol_core::roman_lookup;
using vanterol_core::khmer_text::KhmerFault;

TEST(CleanSources, RepairsMergesAndDropsWithTheirCounts) {
  Sources s;
  s.words = {
      "ក្រា",       // well formed
      "កា្រ",       // vowel before the subscript: the same word once normalised
      "ម្ដាយ",      // subscript DA: normalised to TA, a new spelling
      "ពិនិត្យ",
      "ពិិនិត្យ",    // doubled vowel: dropped, its count goes to the word above
      "ការណ៍",
      "ការណ៏",      // ahsda for toandakhiat: dropped, count to the twin
      "ខ្្សែ",       // double coeng: dropped, no twin
  };
  s.counts = {{"ក្រា", 5}, {"កា្រ", 2}, {"ម្ដាយ", 4}, {"ម្តាយ", 1}, {"ពិនិត្យ", 10},
              {"ពិិនិត្យ", 3}, {"ការណ៏", 6}, {"ខ្្សែ", 9}};
  s.corpus_lines = {"ម្ដាយទៅ កា្រ"};
  s.places = {{"កណ្ដាល", "Kandal", PlaceLevel::Province},
              {"កំពង់់ទូក", "Kampong Tuk", PlaceLevel::Village}};  // doubled bantoc
  // Keyed as the words are after cleaning; of two forms of one word the
  // normal one wins.
  s.pronunciations = {{"ម្ដាយ", "m ɗ aː j"}, {"កា្រ", "k aː r"}, {"ក្រា", "k r aː"},
                      {"ខ្្សែ", "kʰ s a e"}};

  const CleanReport report = clean_sources(s);
  EXPECT_EQ(s.words, (std::vector<std::string>{"ក្រា", "ម្តាយ", "ពិនិត្យ", "ការណ៍"}));
  EXPECT_EQ(s.counts, (StringCountMap{{"ក្រា", 7}, {"ម្តាយ", 5}, {"ពិនិត្យ", 13}, {"ការណ៍", 6}}));
  EXPECT_EQ(s.corpus_lines, (std::vector<std::string>{"ម្តាយទៅ ក្រា"}));
  EXPECT_EQ(s.places, (std::vector<Place>{{"កណ្តាល", "Kandal", PlaceLevel::Province}}));
  EXPECT_EQ(report.places_dropped, 1u);
  EXPECT_EQ(s.pronunciations, (Pronunciations{{"ម្តាយ", "m ɗ aː j"}, {"ក្រា", "k r aː"}}));

  EXPECT_EQ(report.repaired, 2u);  // កា្រ and ម្ដាយ
  EXPECT_EQ(report.merged, 1u);    // កា្រ became ក្រា
  EXPECT_EQ(report.twin_counts, 2u);
  EXPECT_EQ(report.dropped, (std::map<KhmerFault, std::size_t>{{KhmerFault::DoubledVowel, 1},
                                                               {KhmerFault::MisusedAhsda, 1},
                                                               {KhmerFault::CoengWithoutConsonant, 1}}));
  EXPECT_EQ(describe(report),
            "repaired 2 words; merged 1 that became another listed word; dropped 3 malformed "
            "words: 1 ahsda outside ក៏ and ដ៏, 1 coeng not followed by a consonant, 1 doubled "
            "vowel; 2 dropped counts went to a well-formed twin; dropped 1 malformed place names");
}

TEST(CheckImageTargets, NamesTheFirstMalformedTarget) {
  const rl::CorpusStats stats;
  std::vector<rl::Entry> rows = {{"kra", "ក្រា", 5, "km"}, {"pinit", "ពិនិត្យ", 3, "km"}};
  auto good = rl::write_dictionary_image(rows, stats);
  ASSERT_TRUE(good.has_value());
  auto view = rl::DictionaryImageView::from_image(*good);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(check_image_targets(*view).has_value());

  rows.push_back({"pinit", "ពិិនិត្យ", 1, "km"});
  auto bad = rl::write_dictionary_image(rows, stats);
  ASSERT_TRUE(bad.has_value());
  view = rl::DictionaryImageView::from_image(*bad);
  ASSERT_TRUE(view.has_value());
  auto checked = check_image_targets(*view);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "entry 2 has a malformed target \"ពិិនិត្យ\" (doubled vowel at byte 6)");
}

}  // namespace
}  // namespace vanterol_lexicon
