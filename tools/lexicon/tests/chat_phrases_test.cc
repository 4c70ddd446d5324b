#include "vanterol/lexicon/chat_phrases.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "vanterol/core/utils/khmer_cluster.h"
#include "vanterol/core/utils/khnormal.h"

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
      row("te", "ទេ", 2000),        row("deng", "ដឹង", 1000),  row("deung", "ដឹង", 1000),
      row("khnhom", "ខ្ញុំ", 1000), row("ot", "អត់", 1000),    row("tei", "ទេ", 800),
      row("at", "អត់", 300),         row("doeng", "ដឹង", 100), row("de", "ទេ", 100),
  };
  const std::array<PhraseRule, 2> rules{{{"particle", kDeng, kTe}, {"pronoun", kKhnhom, kOt}}};
  ChatPhraseReport report;
  const std::vector<Entry> rows = chat_phrase_rows(words, rules, &report);
  // dengte and deungte are as typical as it gets, dengtei (0.4) just enough,
  // deungtei too but past the cap; khnhomat (0.3) is too rare.
  const std::vector<Entry> expected = {
      row("dengte", "ដឹងទេ", 1000 / kPhraseFrequencyDivisor),
      row("deungte", "ដឹងទេ", 1000 / kPhraseFrequencyDivisor),
      row("khnhomot", "ខ្ញុំអត់", 1000 / kPhraseFrequencyDivisor),
      row("dengtei", "ដឹងទេ", 400 / kPhraseFrequencyDivisor),
  };
  EXPECT_EQ(rows, expected);
  using Made = ChatPhraseReport::Made;
  EXPECT_EQ(report.rules, (std::vector<Made>{{1, 3}, {1, 1}}));
  EXPECT_EQ(report.rows, 4u);
}

// A pair needs both parts as words of the list, is not made when the
// joined text is already a word, and is made once however many rules make it.
TEST(ChatPhrases, OnlyNewPairsOfListedWords) {
  const std::vector<Entry> words = {row("deng", "ដឹង", 100), row("te", "ទេ", 100),
                                    row("haey", "ហើយ", 100), row("denghaey", "ដឹងហើយ", 5)};
  constexpr std::array<std::string_view, 2> firsts{"ដឹង", "ចង់"};
  constexpr std::array<std::string_view, 3> seconds{"ទេ", "ហើយ", "ណា"};
  const std::array<PhraseRule, 2> rules{{{"first", firsts, seconds}, {"again", kDeng, kTe}}};
  ChatPhraseReport report;
  const std::vector<Entry> rows = chat_phrase_rows(words, rules, &report);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], row("dengte", "ដឹងទេ", 6));
  using Made = ChatPhraseReport::Made;
  EXPECT_EQ(report.rules, (std::vector<Made>{{1, 1}, {0, 0}}));
}

// The parts must meet their counted twins in the list, and a glued pair
// must be one well-formed word in the normaliser's spelling.
TEST(ChatPhrases, BuiltInPartsAndTheirPairsAreWellFormed) {
  using vanterol_core::utils::is_well_formed_khmer;
  using vanterol_core::utils::khnormal;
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
