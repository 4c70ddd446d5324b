#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_step_model.h"
#include "vanterol/qorin/search/beam_search.h"

namespace vanterol_qorin::search {
namespace {

using namespace vanterol_qorin::formats;

using test_support::byte_token;
using test_support::ScriptedStepModel;
using test_support::word_model;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// U+1780-U+1784 and a Khmer digit, U+17E0.
const std::string kKa = "\xE1\x9E\x80", kKha = "\xE1\x9E\x81", kKo = "\xE1\x9E\x82",
                  kKho = "\xE1\x9E\x83", kNgo = "\xE1\x9E\x84", kZero = "\xE1\x9F\xA0";

Vocab vocab_of(std::vector<std::string_view> words) {
  auto v = Vocab::validate(build_vocab_trie(words));
  EXPECT_TRUE(v.has_value());
  return std::move(*v);
}

std::vector<std::string> texts(const std::vector<ScoredWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.text);
  return out;
}

// A finished hypothesis spelling `bytes` with the given mean score.
Finished finished(std::string_view bytes, float normalized) {
  Finished f;
  f.tokens.push_back(kDecoderStartToken);
  for (const char c : bytes) f.tokens.push_back(byte_token(c));
  f.length = f.tokens.size();
  f.score = normalized * static_cast<float>(f.length);
  return f;
}

TEST(ExploratorySearchTest, NeverOffersEosBeforeTheFirstByte) {
  // The empty word is the likeliest, but no hypothesis may be empty.
  ScriptedStepModel model(word_model({{"", 0.5}, {kKa, 0.4}}));
  const Vocab vocab = vocab_of({});
  auto hypotheses = Model(model, vocab).exploratory_hypotheses("ka");
  ASSERT_TRUE(hypotheses) << hypotheses.error().to_string();
  for (const Finished& f : *hypotheses) EXPECT_GT(f.tokens.size(), 1u);
  auto words = Model(model, vocab).exploratory("ka");
  ASSERT_TRUE(words) << words.error().to_string();
  ASSERT_THAT(texts(*words), ElementsAre(kKa));
  EXPECT_NEAR((*words)[0].score, std::log(0.4f) / 4, 1e-5f);
}

TEST(ExploratorySearchTest, KeepsEveryFinishedHypothesis) {
  // Eight Latin words finish before the Khmer one and all score higher; a
  // list pruned to five would have lost it.
  std::map<std::string, double> words{{kKa, 0.02}};
  for (const char* w : {"a", "b", "c", "d"}) words[w] = 0.15;
  for (const char* w : {"ab", "bb", "cb", "db"}) words[w] = 0.06;
  ScriptedStepModel model(word_model(words));
  const Vocab vocab = vocab_of({});
  auto hypotheses = Model(model, vocab).exploratory_hypotheses("ka");
  ASSERT_TRUE(hypotheses) << hypotheses.error().to_string();
  EXPECT_GT(hypotheses->size(), 9u);
  EXPECT_THAT(texts(top_khmer_words(*hypotheses)), ElementsAre(kKa));
}

TEST(ExploratorySearchTest, AnEosRankedSixthInItsStepIsDropped) {
  // Step 2 ranks ax and ay, then the ends of b, c, d (ranks 2-4) and e
  // (rank 5): e never finishes.
  ScriptedStepModel model(word_model(
      {{"ax", 0.3}, {"ay", 0.3}, {"b", 0.09}, {"c", 0.09}, {"d", 0.09}, {"e", 0.09}}));
  const Vocab vocab = vocab_of({});
  auto hypotheses = Model(model, vocab).exploratory_hypotheses("x");
  ASSERT_TRUE(hypotheses) << hypotheses.error().to_string();
  std::vector<std::string> spelt;
  for (const Finished& f : *hypotheses) {
    std::string s;
    for (std::size_t i = 1; i < f.tokens.size(); ++i) {
      s += static_cast<char>(f.tokens[i] - kByteTokenOffset);
    }
    spelt.push_back(s);
  }
  for (const char* word : {"b", "c", "d", "ax", "ay"}) EXPECT_THAT(spelt, ::testing::Contains(word));
  EXPECT_THAT(spelt, ::testing::Not(::testing::Contains("e")));
}

TEST(ExploratorySearchTest, StopsEarlyOnTheFifthKhmerWord) {
  // Each case finishes five hypotheses at step 4; only five Khmer words that
  // all beat the best live score per token end the search there. With a weak
  // fifth word it ends one step later, when nothing live has any probability;
  // with four words it runs to the token limit.
  struct Case {
    const char* name;
    std::map<std::string, double> words;
    std::size_t decode_calls;
  };
  const Case cases[] = {
      {"five equal words", {{kKa, 0.19}, {kKha, 0.19}, {kKo, 0.19}, {kKho, 0.19}, {kNgo, 0.19}}, 4},
      {"a weak fifth word", {{kKa, 0.2}, {kKha, 0.2}, {kKo, 0.2}, {kKho, 0.2}, {kNgo, 0.01}}, 5},
      {"a fifth text that is not UTF-8",
       {{kKa, 0.19}, {kKha, 0.19}, {kKo, 0.19}, {kKho, 0.19}, {"\xE1\x9E\x20", 0.19}},
       47},
  };
  for (const Case& c : cases) {
    ScriptedStepModel model(word_model(c.words));
    const Vocab vocab = vocab_of({});
    auto words = Model(model, vocab).exploratory("k");
    ASSERT_TRUE(words) << c.name << ": " << words.error().to_string();
    EXPECT_EQ(model.decode_calls, c.decode_calls) << c.name;
  }
}

TEST(ExploratorySearchTest, EachPhaseStartsFromClearedCaches) {
  ScriptedStepModel model(word_model({{kKa, 0.3}, {"ab", 0.3}}));
  const Vocab vocab = vocab_of({"ab"});
  Model searches(model, vocab);
  auto constrained = searches.constrained("Ka");
  ASSERT_TRUE(constrained) << constrained.error().to_string();
  auto words = searches.exploratory("Ka");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre(kKa));
  EXPECT_EQ(model.encoded_inputs, (std::vector<std::vector<std::uint32_t>>{
                                      encode_input("ka"), encode_input("ka")}));
}

TEST(ExploratorySearchTest, ModelFaultsEndTheSearch) {
  ScriptedStepModel model(word_model({{kKa, 0.3}}));
  model.next_logits = Logits{{}, {1.0f}};
  const Vocab vocab = vocab_of({});
  auto words = Model(model, vocab).exploratory("k");
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().message(), "logits have no vocab dimension");
}

TEST(TopKhmerWordsTest, KeepsDistinctMainBlockWordsBestFirst) {
  const std::vector<Finished> list{
      finished("a", -0.1f),                // Latin
      finished(kKa + "a", -0.15f),         // mixed
      finished("\xE1\xA7\xA0", -0.2f),     // Khmer symbols block
      finished("\xE1\x9E", -0.25f),        // ends inside a character
      finished(kKha, -0.9f),
      finished(kZero + kZero, -0.3f),      // Khmer digits are kept
      finished(kKa, -0.4f),
      finished(kKa, -0.35f),               // the better copy wins
      finished(kKo, -0.5f),
      finished(kKho, -0.6f),
      finished(kNgo, -0.7f),
  };
  const auto words = top_khmer_words(list);
  EXPECT_THAT(texts(words), ElementsAre(kZero + kZero, kKa, kKo, kKho, kNgo));
  EXPECT_FLOAT_EQ(words[1].score, -0.35f);
  EXPECT_THAT(top_khmer_words(std::vector<Finished>{finished("", 0.0f)}), IsEmpty());
}

TEST(TopKhmerWordsTest, RanksByMeanScoreNotBySum) {
  Finished longer = finished(kKa + kKa, -0.5f);  // sum -3.5 over 7 ids
  Finished shorter = finished(kKha, -0.6f);      // sum -2.4 over 4 ids
  EXPECT_THAT(texts(top_khmer_words(std::vector<Finished>{shorter, longer})),
              ElementsAre(kKa + kKa, kKha));
}

TEST(MergeTest, AddsAtMostOneUnknownWordAfterTheConstrainedOnes) {
  // Vocabulary: kKa, kKha, a..d, and kKo only as a prefix of kKo + kKo.
  const Vocab vocab = vocab_of({kKa, kKha, kKo + kKo, "a", "b", "c", "d"});
  const std::vector<ScoredWord> five{
      {"a", -0.1f}, {"b", -0.2f}, {"c", -0.3f}, {"d", -0.4f}, {kKha, -0.5f}};
  struct Case {
    const char* name;
    std::vector<ScoredWord> constrained;
    std::vector<ScoredWord> words;
    std::vector<std::string> merged;
  };
  const Case cases[] = {
      {"vocabulary words are skipped, the first other word is added",
       five,
       {{kKa, -0.01f}, {kKha, -0.02f}, {kKo, -0.9f}, {kKho, -0.95f}, {kNgo, -0.99f}},
       {"a", "b", "c", "d", kKha, kKo}},
      {"a word already listed is skipped",
       {{kKho, -0.2f}},
       {{kKho, -0.1f}, {kNgo, -0.3f}},
       {kKho, kNgo}},
      {"no constrained words", {}, {{kKho, -0.1f}, {kNgo, -0.3f}}, {kKho}},
      {"only vocabulary words", five, {{kKa, -0.1f}, {kKha, -0.2f}}, {"a", "b", "c", "d", kKha}},
      {"no words", five, {}, {"a", "b", "c", "d", kKha}},
  };
  for (const Case& c : cases) {
    const auto merged = merge_exploratory(c.constrained, c.words, vocab);
    EXPECT_EQ(texts(merged), c.merged) << c.name;
  }
  // The added word keeps its own score, whatever it is.
  const auto merged = merge_exploratory(five, std::vector<ScoredWord>{{kNgo, -3.0f}}, vocab);
  EXPECT_EQ(merged.back(), (ScoredWord{kNgo, -3.0f}));
}

TEST(MergeTest, ATrieFaultMeansNotAVocabularyWord) {
  const Vocab vocab = vocab_of({kKa});
  // Point the root's only edge past the node table.
  const_cast<std::uint8_t*>(vocab.bytes().data())[16 + 8 * vocab.node_count() + 1] = 0xFF;
  const auto merged = merge_exploratory({}, std::vector<ScoredWord>{{kKa, -0.2f}}, vocab);
  EXPECT_THAT(texts(merged), ElementsAre(kKa));
}

}  // namespace
}  // namespace vanterol_qorin::search
