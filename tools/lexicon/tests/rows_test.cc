#include "vanterol/lexicon/rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vanterol/lexicon/romaniser.h"

namespace vanterol_lexicon {
namespace {

std::vector<Entry> rows_of(const std::vector<Entry>& rows, std::string_view word) {
  std::vector<Entry> out;
  for (const Entry& e : rows) {
    if (e.target == word) out.push_back(e);
  }
  return out;
}

bool has_row(const std::vector<Entry>& rows, std::string_view roman, std::string_view word) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const Entry& e) { return e.roman == roman && e.target == word; });
}

TEST(Rows, FrequentWordsGetMoreSpellingsWeighedByHowTypicalTheyAre) {
  const std::vector<std::string> words{"សួស្តី", "ទៅ", "កម្ពុជា", "ផ្ទះ", "ទៅ", "!"};
  const StringCountMap counts{{"សួស្តី", 50000}, {"ទៅ", 19}, {"ផ្ទះ", 10}};
  const std::vector<Entry> rows = select_rows(words, counts);

  const auto hello = rows_of(rows, "សួស្តី");
  const std::vector<Spelling> spelt = spell_word("សួស្តី", {}, kMaxSpellings, nullptr);
  ASSERT_EQ(hello.size(), spelt.size());
  ASSERT_EQ(hello.size(), spellings_for_count(50000));
  for (const Spelling& s : spelt) {
    SCOPED_TRACE(s.text);
    ASSERT_TRUE(has_row(hello, s.text, "សួស្តី"));
    const auto row = std::find_if(hello.begin(), hello.end(),
                                  [&](const Entry& e) { return e.roman == s.text; });
    EXPECT_EQ(row->frequency, spelling_frequency(50000, s.cost));
  }
  EXPECT_EQ(hello.front().roman, spelt.front().text);  // the usual spelling carries the count
  EXPECT_EQ(hello.front().frequency, 50000u);
  // Listed twice, rows once.
  EXPECT_EQ(rows_of(rows, "ទៅ").size(), spell_word("ទៅ", {}, spellings_for_count(19), nullptr).size());
  EXPECT_EQ(rows_of(rows, "ផ្ទះ").size(), 1u);
  const auto city = rows_of(rows, "កម្ពុជា");  // no count: one spelling, the floor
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

TEST(Rows, SpellingFrequencyFallsWithCostAndNeverReachesZero) {
  EXPECT_EQ(spelling_frequency(1000, 0), 1000u);
  EXPECT_LT(spelling_frequency(1000, 1), 1000u);
  EXPECT_LT(spelling_frequency(1000, 2), spelling_frequency(1000, 1));
  EXPECT_EQ(spelling_frequency(0, 0), 1u);
  EXPECT_EQ(spelling_frequency(5, 30), 1u);
  for (std::uint32_t count : {0u, 2u, 19u, 20u, 99u, 1000u, 20000u, 4000000000u}) {
    EXPECT_LE(spellings_for_count(count), spellings_for_count(count + 1));
    EXPECT_LE(spellings_for_count(count), kMaxSpellings);
  }
  EXPECT_EQ(spellings_for_count(0), 1u);
  EXPECT_EQ(spellings_for_count(100000), kMaxSpellings);
}

// A word among the two thousand most frequent is typed in many ways; its
// fourteenth spelling still reaches it. Below those a word keeps, past the
// few its count buys, the spellings typed as often as a rare word's usual
// one, and no others.
TEST(Rows, FrequentWordsKeepTheirRarerSpellings) {
  const std::vector<std::string> words{"ច្បាស់លាស់", "កញ្ចក់", "ខ្សែ"};
  const StringCountMap counts{{"ច្បាស់លាស់", 1200}, {"កញ្ចក់", 200}, {"ខ្សែ", 13}};
  const std::vector<Entry> rows = select_rows(words, counts);
  ASSERT_GE(spell_word("ច្បាស់លាស់", {}, kMaxSpellings, nullptr).size(), 14u);
  EXPECT_GE(rows_of(rows, "ច្បាស់លាស់").size(), 14u);

  const std::vector<Spelling> mirror = spell_word("កញ្ចក់", {}, kMaxSpellings, nullptr);
  const std::vector<Spelling> bought = spell_word("កញ្ចក់", {}, spellings_for_count(200), nullptr);
  std::size_t common_past_budget = 0, rare_past_budget = 0;
  for (const Spelling& s : mirror) {
    SCOPED_TRACE(s.text);
    const bool in_budget = std::any_of(bought.begin(), bought.end(),
                                       [&](const Spelling& b) { return b.text == s.text; });
    const bool common = spelling_frequency(200, s.cost) >= kCommonSpellingFrequency;
    if (!in_budget) ++(common ? common_past_budget : rare_past_budget);
    EXPECT_EQ(has_row(rows, s.text, "កញ្ចក់"), in_budget || common);
  }
  ASSERT_GT(common_past_budget, 0u);
  ASSERT_GT(rare_past_budget, 0u);

  // A word seen too seldom for any spelling to be that common keeps only
  // the spellings its count buys.
  ASSERT_LT(13u, kCommonSpellingFrequency);
  EXPECT_EQ(rows_of(rows, "ខ្សែ").size(), spellings_for_count(13));
}

// The engine ranks the words of one spelling by their counts. ធំ (thom) can
// be typed "tom" without its h, which is the usual spelling of ទម.
// People mean ឈរ by "chho", its usual "chhor" with the weak final left
// out, though ឆ is usually written so: the row stays, and the more frequent
// word of the two comes first.
TEST(Rows, ASpellingWithoutItsWeakFinalStaysForItsWord) {
  const std::vector<std::string> words{"ឈរ", "ឆ"};
  const std::vector<Spelling> stand = spell_word("ឈរ", {}, kMaxSpellings, nullptr);
  ASSERT_GT(stand.size(), 1u);
  ASSERT_EQ(stand[0].text, "chhor");
  ASSERT_EQ(spell_word("ឆ", {}, kMaxSpellings, nullptr)[0].text, "chho");
  const auto chho = std::find_if(stand.begin(), stand.end(),
                                 [](const Spelling& s) { return s.text == "chho"; });
  ASSERT_NE(chho, stand.end());
  // Fewer people type ឈរ "chho" than ឆ, yet ឈរ is the more frequent word.
  const std::uint32_t rival = spelling_frequency(1000, chho->cost) + 1;
  ASSERT_LT(rival, 1000u);
  const std::vector<Entry> rows = select_rows(words, {{"ឈរ", 1000}, {"ឆ", rival}});
  EXPECT_TRUE(has_row(rows, "chho", "ឈរ"));
  EXPECT_TRUE(has_row(rows, "chho", "ឆ"));
}

TEST(Rows, AnUnusualSpellingOfAFrequentWordDoesNotOutrankTheWordItUsuallySpells) {
  const std::vector<std::string> words{"ធំ", "ទម"};
  ASSERT_GT(spell_word("ធំ", {}, kMaxSpellings, nullptr).size(), 2u);
  ASSERT_EQ(spell_word("ធំ", {}, kMaxSpellings, nullptr)[2].text, "tom");
  ASSERT_EQ(spell_word("ទម", {}, kMaxSpellings, nullptr)[0].text, "tom");

  // Typing "tom" for ធំ is rare enough that fewer people mean it than ទម.
  const std::uint32_t typed_tom =
      spelling_frequency(10000, spell_word("ធំ", {}, kMaxSpellings, nullptr)[2].cost);
  const std::vector<Entry> rare = select_rows(words, {{"ធំ", 10000}, {"ទម", typed_tom + 1}});
  EXPECT_FALSE(has_row(rare, "tom", "ធំ"));
  EXPECT_TRUE(has_row(rare, "tom", "ទម"));
  EXPECT_TRUE(has_row(rare, "thom", "ធំ"));

  // With ទម rarer, more people mean ធំ by "tom": both rows stay.
  const std::vector<Entry> common = select_rows(words, {{"ធំ", 10000}, {"ទម", typed_tom - 1}});
  EXPECT_TRUE(has_row(common, "tom", "ធំ"));
  EXPECT_TRUE(has_row(common, "tom", "ទម"));

  // A word's usual spelling is kept however frequent its rival: ចាស and
  // ចាស់ are both written chas.
  const std::vector<Entry> twins = select_rows(std::vector<std::string>{"ចាស", "ចាស់"},
                                               {{"ចាស", 10}, {"ចាស់", 1000}});
  EXPECT_TRUE(has_row(twins, "chas", "ចាស"));
  EXPECT_TRUE(has_row(twins, "chas", "ចាស់"));
}

// Only the first word of a spelling is at stake: a row that would come
// before a later word, but not before the first, stays, so its word is still
// offered for that spelling.
TEST(Rows, ARowThatOnlyOvertakesALaterWordOfItsSpellingStays) {
  auto cost_of = [](const char* word, std::string_view text) {
    for (const Spelling& s : spell_word(word, {}, kMaxSpellings, nullptr)) {
      if (s.text == text) return s.cost;
    }
    return -1;
  };
  ASSERT_EQ(cost_of("ទម", "tom"), 0);
  ASSERT_GT(cost_of("ធំ", "tom"), cost_of("តម", "tom"));
  // By how typical "tom" is for each: ទម, then តម, then ធំ; by count ធំ
  // comes before តម but not before ទម.
  const StringCountMap counts{{"ទម", 1000}, {"តម", 100}, {"ធំ", 200}};
  ASSERT_GT(spelling_frequency(100, cost_of("តម", "tom")),
            spelling_frequency(200, cost_of("ធំ", "tom")));
  const std::vector<Entry> rows =
      select_rows(std::vector<std::string>{"ទម", "តម", "ធំ"}, counts);
  EXPECT_TRUE(has_row(rows, "tom", "ទម"));
  EXPECT_TRUE(has_row(rows, "tom", "តម"));
  EXPECT_TRUE(has_row(rows, "tom", "ធំ"));
}

// A word's cheapest spelling can still be unusual: by its sound បង្ក is
// "bongka", and "bong" leaves a syllable out; it is how everyone writes បង.
TEST(Rows, AnUnusualFirstSpellingGoesWhileItsWordKeepsAnother) {
  // Said paksa, បក្ស still spells bak first, as បក does.
  const Pronunciations heard = parse_pronunciations("បក\tɓ ɑː ʔ\nបក្ស\tɓ ɑ k s a\n");
  const auto paksa = spell_word("បក្ស", {}, kMaxSpellings, &heard);
  const auto bak = spell_word("បក", {}, kMaxSpellings, &heard);
  ASSERT_EQ(paksa.at(0).text, "bak");
  ASSERT_EQ(bak.at(0).text, "bak");
  ASSERT_GT(paksa[0].cost, bak[0].cost);
  const std::uint32_t typed_bak = spelling_frequency(3000, paksa[0].cost);

  const std::vector<std::string> words{"បក", "បក្ស"};
  const std::vector<Entry> rows =
      select_rows(words, {{"បក្ស", 3000}, {"បក", typed_bak + 1}}, nullptr, &heard);
  EXPECT_TRUE(has_row(rows, "bak", "បក"));
  EXPECT_FALSE(has_row(rows, "bak", "បក្ស"));
  EXPECT_FALSE(rows_of(rows, "បក្ស").empty());

  // A word spelt only one way keeps that spelling (two counts give one).
  ASSERT_EQ(spellings_for_count(2), 1u);
  const std::vector<Entry> lone = select_rows(words, {{"បក្ស", 2}, {"បក", 1}}, nullptr, &heard);
  EXPECT_TRUE(has_row(lone, "bak", "បក"));
  EXPECT_TRUE(has_row(lone, "bak", "បក្ស"));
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

TEST(Rows, ACompoundWithACompoundPartIsSpeltByTheSmallerParts) {
  // ពលរដ្ឋ is read whole puolearoat; within ប្រជាពលរដ្ឋ people type its
  // parts as they know them (procheapolrot), and that formal reading would
  // take most of the compound's spellings.
  const std::vector<std::string> words{"ប្រជា", "ពល", "រដ្ឋ", "ពលរដ្ឋ", "ប្រជាពលរដ្ឋ"};
  const StringCountMap counts{{"ប្រជា", 500}, {"ពល", 500}, {"រដ្ឋ", 500}, {"ពលរដ្ឋ", 500},
                              {"ប្រជាពលរដ្ឋ", 500}};
  const Segmenter segmenter(words, counts);
  ASSERT_EQ(segmenter.compound_parts("ប្រជាពលរដ្ឋ", kMinCompoundPartCount).size(), 2u);
  const Pronunciations heard =
      parse_pronunciations("ពលរដ្ឋ\tp ŭ ə l l ĕ ə ʔ r ŏ ə t\nរដ្ឋ\tr ŏ ə t\n");
  const std::vector<Entry> rows = select_rows(words, counts, &segmenter, &heard);
  EXPECT_TRUE(has_row(rows, "procheapolrot", "ប្រជាពលរដ្ឋ"));
  for (const Entry& e : rows_of(rows, "ប្រជាពលរដ្ឋ")) {
    EXPECT_EQ(e.roman.find("puolea"), std::string::npos) << e.roman;
  }
  // The compound part on its own keeps its reading.
  EXPECT_TRUE(has_row(rows, "puolearoat", "ពលរដ្ឋ"));
}

TEST(Rows, PronunciationsAddWhatPeopleHear) {
  // រដ្ឋ is said roat: the letters alone never give it.
  const std::vector<std::string> words{"រដ្ឋ"};
  const StringCountMap counts{{"រដ្ឋ", 5000}};
  const Pronunciations heard = parse_pronunciations("រដ្ឋ\tr ŏ ə t\n");
  EXPECT_FALSE(has_row(select_rows(words, counts), "roat", "រដ្ឋ"));
  EXPECT_TRUE(has_row(select_rows(words, counts, nullptr, &heard), "roat", "រដ្ឋ"));
}

}  // namespace
}  // namespace vanterol_lexicon
