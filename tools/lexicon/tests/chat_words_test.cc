#include "vanterol/lexicon/chat_words.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vanterol/core/khmer_text/khmer_cluster.h"
#include "vanterol/core/khmer_text/khnormal.h"

namespace vanterol_lexicon {
namespace {

using vanterol_core::roman_lookup::StringCountMap;

// A word the normaliser would spell otherwise never meets its counted twin,
// and a word in both lists would take the higher floor by chance of order.
TEST(ChatWords, AreWellFormedSpeltAsTheNormaliserSpellsThemAndListedOnce) {
  std::set<std::string_view> seen;
  for (const auto list : {every_message_words(), everyday_words(), daily_topic_words()}) {
    for (const std::string_view word : list) {
      EXPECT_EQ(vanterol_core::khmer_text::khnormal(word, ""), word);
      EXPECT_TRUE(vanterol_core::khmer_text::is_well_formed_khmer(word)) << word;
      EXPECT_TRUE(seen.insert(word).second) << word;
    }
  }
}

// Counts 1..n over made-up words, so that the k-th most frequent has n+1-k.
StringCountMap counts_up_to(std::uint32_t n) {
  StringCountMap counts;
  for (std::uint32_t i = 1; i <= n; ++i) counts["w" + std::to_string(i)] = i;
  return counts;
}

TEST(ChatWords, RiseToTheCountAtTheRankOfTheirList) {
  StringCountMap counts = counts_up_to(2000);
  counts["ចាស"] = 13;      // nearly every message
  counts["ថោក"] = 13;      // everyday
  counts["ភ្លៀង"] = 13;    // a daily topic
  counts["ទៅ"] = 5000;     // not listed: the most frequent of all
  counts["ហើយ"] = 4000;    // listed, already above its floor
  counts["ចាស់"] = 20;     // not listed
  // With ទៅ and ហើយ on top, the k-th most frequent count is 2003 - k.
  EXPECT_EQ(raise_chat_word_counts(counts), 3u);
  EXPECT_EQ(counts["ចាស"], 2003 - kEveryMessageRank);
  EXPECT_EQ(counts["ថោក"], 2003 - kEverydayRank);
  EXPECT_EQ(counts["ភ្លៀង"], 2003 - kDailyTopicRank);
  EXPECT_EQ(counts["ទៅ"], 5000u);
  EXPECT_EQ(counts["ហើយ"], 4000u);
  EXPECT_EQ(counts["ចាស់"], 20u);
  EXPECT_EQ(counts.size(), 2006u);  // nothing added

  // Too few counts to have the rank: nothing to read that floor off.
  StringCountMap few = counts_up_to(kEverydayRank - 3);  // with the two below, one short
  few["ចាស"] = 0;
  few["ថោក"] = 0;
  EXPECT_EQ(raise_chat_word_counts(few), 1u);
  EXPECT_GT(few["ចាស"], 0u);
  EXPECT_EQ(few["ថោក"], 0u);
}

}  // namespace
}  // namespace vanterol_lexicon
