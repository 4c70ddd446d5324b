#include "vanterol/lexicon/rows.h"

#include <gtest/gtest.h>

#include "vanterol/lexicon/romaniser.h"

namespace vanterol_lexicon {
namespace {

TEST(Rows, FrequentWordsGetMoreSpellingsAndRowsReadLikeCounts) {
  const std::vector<std::string> words{"សួស្តី", "ទៅ", "ភ្នំពេញ", "ស្រឡាញ់", "ទៅ", "!"};
  const StringCountMap counts{{"សួស្តី", 5000}, {"ទៅ", 150}, {"ស្រឡាញ់", 3}};
  const std::vector<Entry> rows = select_rows(words, counts);

  auto rows_of = [&](const char* word) {
    std::vector<Entry> out;
    for (const Entry& e : rows) {
      if (e.target == word) out.push_back(e);
    }
    return out;
  };
  const auto hello = rows_of("សួស្តី");
  ASSERT_EQ(hello.size(), 4u);
  EXPECT_EQ(hello[0].roman, romanise("សួស្តី")[0]);
  EXPECT_EQ(hello[0].frequency, 5000u);
  EXPECT_EQ(hello[1].frequency, 2500u);
  EXPECT_EQ(hello[3].frequency, 625u);
  EXPECT_EQ(rows_of("ទៅ").size(), 3u);  // listed twice, rows once
  EXPECT_EQ(rows_of("ស្រឡាញ់").size(), 2u);
  const auto city = rows_of("ភ្នំពេញ");  // no count: one spelling, the floor
  ASSERT_EQ(city.size(), 1u);
  EXPECT_EQ(city[0].frequency, 1u);
  EXPECT_EQ(city[0].frequency_lang, "km");

  for (std::size_t i = 1; i < rows.size(); ++i) {
    const Entry& a = rows[i - 1];
    const Entry& b = rows[i];
    EXPECT_TRUE(a.frequency > b.frequency ||
                (a.frequency == b.frequency && std::tie(a.roman, a.target) < std::tie(b.roman, b.target)));
  }
}

TEST(Rows, CompoundsAreSpeltPartByPart) {
  // Read whole, the ក of អ្នក would close a syllable of the next word.
  const std::vector<std::string> words{"អ្នក", "លក់", "អ្នកលក់"};
  const StringCountMap counts{{"អ្នក", 500}, {"លក់", 50}};
  const Segmenter segmenter(words, counts);
  const std::vector<Entry> rows = select_rows(words, counts, &segmenter);
  auto first_of = [&](const char* word) {
    for (const Entry& e : rows) {
      if (e.target == word) return e.roman;
    }
    return std::string();
  };
  EXPECT_EQ(first_of("អ្នកលក់"), "neaklok");
  EXPECT_EQ(first_of("អ្នកលក់"), romanise_compound(std::vector<std::string_view>{"អ្នក", "លក់"})[0]);
}

}  // namespace
}  // namespace vanterol_lexicon
