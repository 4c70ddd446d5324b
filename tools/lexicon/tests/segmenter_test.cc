#include "vanterol/lexicon/segmenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vanterol/lexicon/corpus_counts.h"

namespace vanterol_lexicon {
namespace {

using Kind = Token::Kind;

class SegmenterTest : public ::testing::Test {
 protected:
  SegmenterTest() : segmenter_(words_, counts_) {}

  // Tokens written compactly: words as themselves, the rest as <kind>.
  std::string show(std::string_view line) const {
    std::string out;
    for (const Token& t : segmenter_.segment(line)) {
      if (!out.empty()) out += '|';
      switch (t.kind) {
        case Kind::Word: out += t.text; break;
        case Kind::Number: out += "<num:" + t.text + ">"; break;
        case Kind::Other: out += "<oth:" + t.text + ">"; break;
        case Kind::Unknown: out += "<unk:" + t.text + ">"; break;
        case Kind::SentenceEnd: out += "<end>"; break;
        case Kind::Break: out += "<brk>"; break;
      }
    }
    return out;
  }

  std::vector<std::string> words_{"ខ្ញុំ", "ទៅ", "សាលា", "សា", "លា", "រៀន", "ក", "ស", "ក្រុង",
                                  "ជា", "តិ"};
  StringCountMap counts_{{"ខ្ញុំ", 500}, {"ទៅ", 800}, {"សាលា", 100}, {"សា", 40}, {"លា", 40},
                         {"រៀន", 200}, {"ក", 50}, {"ស", 50}, {"ជា", 900}, {"តិ", 30}};
  Segmenter segmenter_;
};

TEST_F(SegmenterTest, PicksTheMostProbableSplit) {
  EXPECT_EQ(show("ខ្ញុំទៅសាលារៀន"), "ខ្ញុំ|ទៅ|សាលា|រៀន");
  // A phrase space keeps the words neighbours; so does a zero-width space.
  EXPECT_EQ(show("ខ្ញុំ ទៅ\u200bរៀន"), "ខ្ញុំ|ទៅ|រៀន");
  // A word without a count can still be chosen.
  EXPECT_EQ(show("ក្រុង"), "ក្រុង");
}

TEST_F(SegmenterTest, UnknownStretchesNeverSplitAClusterOrAWord) {
  EXPECT_EQ(show("ខ្ញុំគគគទៅ"), "ខ្ញុំ|<unk:គគគ>|ទៅ");
  // ក and ស are words, but ក្ស is one cluster: it is unknown as a whole.
  EXPECT_EQ(show("ក្សទៅ"), "<unk:ក្ស>|ទៅ");
  EXPECT_EQ(show("ទៅកុ"), "ទៅ|<unk:កុ>");
}

TEST_F(SegmenterTest, NumbersOtherScriptsAndPunctuation) {
  EXPECT_EQ(show("ទៅ១២៣រៀន"), "ទៅ|<num:១២៣>|រៀន");
  EXPECT_EQ(show("1,200.5 ទៅ"), "<num:1,200.5>|ទៅ");
  EXPECT_EQ(show("ទៅ Paris។ រៀន"), "ទៅ|<oth:Paris>|<end>|រៀន");
  EXPECT_EQ(show("ទៅ, «រៀន»"), "ទៅ|<brk>|រៀន|<brk>");
  EXPECT_EQ(show(""), "");
}

TEST_F(SegmenterTest, CompoundPartsAreCommonWordsWithMoreThanABareLetter) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(segmenter_.compound_parts("ទៅរៀន", 10), (Parts{"ទៅ", "រៀន"}));
  EXPECT_EQ(segmenter_.compound_parts("ខ្ញុំទៅសាលា", 10), (Parts{"ខ្ញុំ", "ទៅ", "សាលា"}));
  EXPECT_EQ(segmenter_.compound_parts("សាលា", 10), (Parts{"សា", "លា"}));
  EXPECT_TRUE(segmenter_.compound_parts("សាលា", 50).empty());   // parts too rare
  EXPECT_TRUE(segmenter_.compound_parts("ទៅក្រុង", 10).empty());  // ក្រុង is never counted
  EXPECT_TRUE(segmenter_.compound_parts("កស", 1).empty());       // bare letters only
  EXPECT_TRUE(segmenter_.compound_parts("ជាតិ", 1).empty());      // a Pali ending, not a word
  EXPECT_TRUE(segmenter_.compound_parts("ទៅ", 1).empty());       // one cluster
  EXPECT_TRUE(segmenter_.compound_parts("ទៅគគ", 1).empty());     // an unknown part
}

TEST(CorpusCounts, ContextsPairsAndBigrams) {
  auto w = [](const char* t) { return Token{Kind::Word, t}; };
  const std::vector<std::vector<Token>> lines{
      {w("ខ្ញុំ"), w("ទៅ"), {Kind::Number, "១"}, w("រៀន"), {Kind::SentenceEnd, {}}, w("ខ្ញុំ"),
       w("ទៅ")},
      {w("ខ្ញុំ"), w("ទៅ"), {Kind::Break, {}}, w("រៀន"), {Kind::Unknown, "គគ"}, w("ទៅ")},
      {{Kind::Other, "abc"}, w("ទៅ")},
  };
  NextWordCounts next = build_next_word_counts(lines, 1);
  EXPECT_EQ(next.pairs.at({"<s>", "ខ្ញុំ"}), 3u);  // two line starts and one sentence start
  EXPECT_EQ(next.pairs.at({"ខ្ញុំ", "ទៅ"}), 3u);
  EXPECT_EQ(next.pairs.at({"<num>", "រៀន"}), 1u);
  EXPECT_EQ(next.pairs.at({"<unk>", "ទៅ"}), 1u);
  EXPECT_EQ(next.pairs.at({"<oth>", "ទៅ"}), 1u);
  EXPECT_FALSE(next.pairs.count({"ទៅ", "រៀន"}));  // punctuation cuts the context
  EXPECT_EQ(next.contexts.at("<s>"), 3u);
  EXPECT_EQ(next.contexts.at("ខ្ញុំ"), 3u);
  EXPECT_FALSE(next.contexts.count("ទៅ"));

  NextWordCounts pruned = build_next_word_counts(lines, 2);
  EXPECT_EQ(pruned.pairs.size(), 2u);  // only the pairs seen three times
  EXPECT_EQ(pruned.contexts, next.contexts);

  const StringCountMap counts{{"ខ្ញុំ", 7}};
  CorpusStats stats = build_corpus_stats(counts, lines, 1);
  EXPECT_EQ(stats.word_unigrams, counts);
  EXPECT_EQ(stats.surface_unigrams, counts);
  EXPECT_EQ(stats.word_bigrams.size(), 1u);  // only ខ្ញុំ ទៅ stands next to each other
  EXPECT_EQ(stats.word_bigrams.at({"ខ្ញុំ", "ទៅ"}), 3u);
}

}  // namespace
}  // namespace vanterol_lexicon
