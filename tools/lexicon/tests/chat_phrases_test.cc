#include "vanterol/lexicon/chat_phrases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "vanterol/core/khmer_text/khmer_cluster.h"
#include "vanterol/core/khmer_text/khnormal.h"

namespace vanterol_lexicon {
namespace {

using vanterol_core::roman_lookup::Entry;

Entry row(std::string roman, std::string target, std::uint32_t frequency) {
  return {std::move(roman), std::move(target), frequency, "km"};
}

constexpr std::array<std::string_view, 1> kDeng{"ដឹង"};
constexpr std::array<std::string_view, 1> kTe{"ទេ"};
constexpr std::array<std::string_view, 1> kKhnhom{"ខ្ញុំ"};
constexpr std::array<std::string_view, 1> kOt{"អត់"};

// The pair is spelt as its parts glued, most typical joins first; a join
// much rarer than the usual one, and joins beyond the cap, are left out.
TEST(ChatPhrases, GlueThePartsTypicalSpellings) {
  const std::vector<Entry> words = {
      row("te", "ទេ", 20000),         row("deng", "ដឹង", 10000),  row("deung", "ដឹង", 10000),
      row("khnhom", "ខ្ញុំ", 10000), row("ot", "អត់", 10000),    row("tei", "ទេ", 8000),
      row("at", "អត់", 3000),          row("doeng", "ដឹង", 1000), row("de", "ទេ", 1000),
  };
  const std::array<PhraseRule, 2> rules{{{"particle", kDeng, kTe}, {"pronoun", kKhnhom, kOt}}};
  ChatPhraseReport report;
  const std::vector<Entry> rows = chat_phrase_rows(words, rules, &report);
  // dengte and deungte are as typical as it gets, dengtei (0.4) just enough,
  // deungtei too but past the cap; khnhomat (0.3) is too rare.
  const std::vector<Entry> expected = {
      row("dengte", "ដឹងទេ", 10000 / kPhraseFrequencyDivisor),
      row("deungte", "ដឹងទេ", 10000 / kPhraseFrequencyDivisor),
      row("khnhomot", "ខ្ញុំអត់", 10000 / kPhraseFrequencyDivisor),
      row("dengtei", "ដឹងទេ", 4000 / kPhraseFrequencyDivisor),
  };
  EXPECT_EQ(rows, expected);
  using Made = ChatPhraseReport::Made;
  EXPECT_EQ(report.rules, (std::vector<Made>{{1, 3}, {1, 1}}));
  EXPECT_EQ(report.rows, 4u);
}

// Which joins of a pair are kept, beyond its most typical one.
TEST(ChatPhrases, FurtherJoinsAreOneStepRarerAndMadeOfCommonSpellings) {
  constexpr std::array<std::string_view, 1> kCham{"ចាំ"};
  constexpr std::array<std::string_view, 1> kTech{"តិច"};
  constexpr std::array<std::string_view, 1> kOun{"អូន"};
  constexpr std::array<std::string_view, 1> kSrolanh{"ស្រឡាញ់"};
  constexpr std::array<std::string_view, 1> kKhal{"ខល"};
  constexpr std::array<std::string_view, 1> kMok{"មក"};
  const std::vector<Entry> words = {
      // A spelling one step rarer, whose frequency was rounded down.
      row("cham", "ចាំ", 12092), row("jam", "ចាំ", 4836), row("tech", "តិច", 12092),
      // Equally typical joins: a second spelling with the other part's
      // first goes before a part's third.
      row("on", "អូន", 10000), row("oun", "អូន", 4000), row("srolanh", "ស្រឡាញ់", 10000),
      row("sralanh", "ស្រឡាញ់", 4000), row("srolany", "ស្រឡាញ់", 4000),
      // muk is too rare a spelling to vary by; khol, as typical a join
      // after it, is common enough.
      row("khal", "ខល", 10000), row("khol", "ខល", 4000), row("mok", "មក", 5000),
      row("muk", "មក", 2000),
  };
  ASSERT_LT(2000u, kPhraseMinVariantFrequency);
  ASSERT_LE(kPhraseMinVariantFrequency, 4000u);
  const std::array<PhraseRule, 3> rules{
      {{"softener", kCham, kTech}, {"pronoun", kOun, kSrolanh}, {"direction", kKhal, kMok}}};
  std::vector<std::string> spelt;
  for (const Entry& e : chat_phrase_rows(words, rules)) spelt.push_back(e.target + "=" + e.roman);
  std::sort(spelt.begin(), spelt.end());
  const std::vector<std::string> expected = {
      "ខលមក=khalmok", "ខលមក=kholmok", "ចាំតិច=chamtech", "ចាំតិច=jamtech",
      "អូនស្រឡាញ់=onsralanh", "អូនស្រឡាញ់=onsrolanh", "អូនស្រឡាញ់=ounsrolanh",
  };
  EXPECT_EQ(spelt, expected);
}

// A pair needs both parts as words of the list and is made once however
// many rules make it. When the joined text is already a word, it keeps its
// own rows and gets only the joins that spell it otherwise.
TEST(ChatPhrases, OnlyListedWordsAndNewSpellings) {
  const std::vector<Entry> words = {row("deng", "ដឹង", 10000),    row("te", "ទេ", 10000),
                                    row("haey", "ហើយ", 10000),    row("heuy", "ហើយ", 4000),
                                    row("denghaey", "ដឹងហើយ", 5), row("nov", "នៅ", 10000),
                                    row("novte", "នៅទេ", 5)};
  constexpr std::array<std::string_view, 3> firsts{"ដឹង", "ចង់", "នៅ"};
  constexpr std::array<std::string_view, 3> seconds{"ទេ", "ហើយ", "ណា"};
  const std::array<PhraseRule, 2> rules{{{"first", firsts, seconds}, {"again", kDeng, kTe}}};
  ChatPhraseReport report;
  const std::vector<Entry> rows = chat_phrase_rows(words, rules, &report);
  const std::vector<Entry> expected = {
      row("dengte", "ដឹងទេ", 625), row("novhaey", "នៅហើយ", 625),
      row("dengheuy", "ដឹងហើយ", 250), row("novheuy", "នៅហើយ", 250)};
  EXPECT_EQ(rows, expected);
  using Made = ChatPhraseReport::Made;
  // នៅទេ is a word with no other spelling: no rows, no pair.
  EXPECT_EQ(report.rules, (std::vector<Made>{{3, 4}, {0, 0}}));
}

// The rules of requests and of directions make the pairs people type.
TEST(ChatPhrases, BuiltInRulesSoftenRequestsAndDirectVerbs) {
  const std::vector<Entry> words = {row("cham", "ចាំ", 1000), row("tech", "តិច", 1000),
                                    row("khal", "ខល", 1000), row("mok", "មក", 1000),
                                    row("chhab", "ឆាប់", 1000), row("tov", "ទៅ", 1000)};
  std::vector<std::string> targets;
  for (const Entry& e : chat_phrase_rows(words, chat_phrase_rules())) targets.push_back(e.target);
  for (const std::string_view pair : {"ចាំតិច", "ខលមក", "ឆាប់ទៅ"}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), pair), targets.end()) << pair;
  }
}

// The parts must meet their counted twins in the list, and a glued pair
// must be one well-formed word in the normaliser's spelling.
TEST(ChatPhrases, BuiltInPartsAndTheirPairsAreWellFormed) {
  using vanterol_core::khmer_text::is_well_formed_khmer;
  using vanterol_core::khmer_text::khnormal;
  ASSERT_FALSE(chat_phrase_rules().empty());
  for (const PhraseRule& rule : chat_phrase_rules()) {
    SCOPED_TRACE(rule.name);
    EXPECT_FALSE(rule.firsts.empty());
    EXPECT_FALSE(rule.seconds.empty());
    for (const auto part : {rule.firsts, rule.seconds}) {
      for (const std::string_view word : part) {
        EXPECT_EQ(khnormal(word, ""), word);
        EXPECT_TRUE(is_well_formed_khmer(word)) << word;
      }
    }
    for (const std::string_view first : rule.firsts) {
      for (const std::string_view second : rule.seconds) {
        const std::string pair = std::string(first) + std::string(second);
        EXPECT_EQ(khnormal(pair, ""), pair);
        EXPECT_TRUE(is_well_formed_khmer(pair)) << pair;
      }
    }
  }
}

}  // namespace
}  // namespace vanterol_lexicon
