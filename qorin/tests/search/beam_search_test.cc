#include "vanterol/qorin/search/beam_search.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted_step_model.h"

namespace vanterol_qorin::search {
namespace {

using namespace vanterol_qorin::formats;

using test_support::byte_token;
using test_support::ScriptedStepModel;
using test_support::word_model;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr float kInf = std::numeric_limits<float>::infinity();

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

std::vector<std::uint32_t> ids_of(std::string_view bytes) {
  std::vector<std::uint32_t> ids;
  for (const char c : bytes) ids.push_back(byte_token(c));
  ids.push_back(kEosToken);
  return ids;
}

TEST(EncodeInputTest, LowerCasesTheWholeSpanAfterThePrefix) {
  const std::vector<std::uint32_t> ab{53, 110, 112, 61, 35, 100, 101, 1};
  EXPECT_EQ(encode_input("Ab"), ab);
  EXPECT_EQ(encode_input("AB"), ab);
  EXPECT_EQ(encode_input("ab"), ab);
  struct Case {
    const char* span;
    const char* text;
  };
  const Case cases[] = {
      {"", "2km: "},
      // Final sigma: only the last capital sigma of a word becomes ς.
      {"\u03A3\u039F\u03A3", "2km: \u03C3\u03BF\u03C2"},
      // Full mapping: İ lower-cases to two characters.
      {"\u0130", "2km: i\u0307"},
      {"S\u00F3k", "2km: s\u00F3k"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_input(c.span), ids_of(c.text)) << c.span;
}

TEST(ScoreOrderTest, FollowsTheIeeeTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float a, b;
    bool above;
  };
  const Case cases[] = {
      {nan, kInf, true},   {kInf, nan, false}, {0.0f, -0.0f, true}, {-0.0f, 0.0f, false},
      {-kInf, -nan, true}, {-1.0f, -2.0f, true}, {1.0f, 1.0f, false}, {nan, nan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ranks_above(c.a, c.b), c.above) << c.a << " vs " << c.b;
}

TEST(LogSumExpTest, SubtractsTheMaximumAndSkipsMinusInfinity) {
  const float quarter = std::log(0.25f);
  EXPECT_NEAR(log_sum_exp(std::vector<float>{quarter, quarter, quarter, quarter}), 0.0f, 1e-6f);
  // Without the maximum taken out first, exp(1000) overflows.
  EXPECT_FLOAT_EQ(log_sum_exp(std::vector<float>{1000.0f, 1000.0f}), 1000.0f + std::log(2.0f));
  EXPECT_EQ(log_sum_exp(std::vector<float>{-kInf, 0.0f, -kInf}), 0.0f);
  // The maximum starts below every logit: from 0, exp(-1000) underflows.
  EXPECT_FLOAT_EQ(log_sum_exp(std::vector<float>{-1000.0f, -1000.0f}), -1000.0f + std::log(2.0f));
  // NaN stays out of the maximum but not out of the sum: the row is NaN.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(log_sum_exp(std::vector<float>{0.0f, nan, -1.0f})));
}

TEST(ConstrainedSearchTest, RanksWordsByMeanLogProbabilityNotBySum) {
  // "a" sums to -1.2 over 2 ids (mean -0.6); "bc" sums to -1.5 over 3 (-0.5).
  ScriptedStepModel model(word_model({{"a", std::exp(-1.2)}, {"bc", std::exp(-1.5)}}));
  const Vocab vocab = vocab_of({"a", "bc"});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  ASSERT_THAT(texts(*words), ElementsAre("bc", "a"));
  EXPECT_NEAR((*words)[0].score, -0.5f, 1e-5f);
  EXPECT_NEAR((*words)[1].score, -0.6f, 1e-5f);
  EXPECT_EQ(model.encoded_inputs, std::vector<std::vector<std::uint32_t>>{encode_input("x")});
}

TEST(ConstrainedSearchTest, OnlyWordsOfTheTrieComeBack) {
  // The model prefers "ab" and "zz", but only "a" and "abc" are words.
  ScriptedStepModel model(word_model({{"ab", 0.5}, {"zz", 0.3}, {"a", 0.05}, {"abc", 0.1}}));
  const Vocab vocab = vocab_of({"a", "abc"});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre("abc", "a"));
}

TEST(ConstrainedSearchTest, TiesGoToTheLowerTokenThenTheEarlierBeam) {
  // Six equally likely letters: the five lowest take the beams.
  ScriptedStepModel letters(word_model(
      {{"a", 0.1}, {"b", 0.1}, {"c", 0.1}, {"d", 0.1}, {"e", 0.1}, {"f", 0.1}}));
  const Vocab letter_vocab = vocab_of({"a", "b", "c", "d", "e", "f"});
  auto first = Model(letters, letter_vocab).constrained("x");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_THAT(texts(*first), Not(::testing::Contains("f")));
  EXPECT_EQ(first->size(), 5u);

  // "a" and "b" tie, then each grows by x and y with equal scores: new beams
  // are ax, bx, ay, by, so the cache rows come from beams 0, 1, 0, 1.
  ScriptedStepModel pairs(word_model({{"ax", 0.2}, {"ay", 0.2}, {"bx", 0.2}, {"by", 0.2}}));
  const Vocab pair_vocab = vocab_of({"ax", "ay", "bx", "by"});
  auto second = Model(pairs, pair_vocab).constrained("x");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(pairs.reorders, (std::vector<std::vector<std::uint32_t>>{{0, 0}, {0, 1, 0, 1}}));
  EXPECT_EQ(second->size(), 4u);
}

TEST(ConstrainedSearchTest, ASixthFinishedWordPushesOutTheLowest) {
  // Step 2 finishes a, b, c, d; step 3 finishes xp then xq, all better than
  // the letters, so the front-most of the equal lowest ("a") leaves. (xp and
  // xq tie, and their order is free.)
  ScriptedStepModel model(word_model({{"a", 0.15}, {"b", 0.15}, {"c", 0.15}, {"d", 0.15},
                                      {"xp", 0.1}, {"xq", 0.1}}));
  const Vocab vocab = vocab_of({"a", "b", "c", "d", "xp", "xq"});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), UnorderedElementsAre("xp", "xq", "b", "c", "d"));
}

TEST(ConstrainedSearchTest, ANewcomerTyingTheLowestStaysAndTheOlderLeaves) {
  // xp and xq finish in the same step with equal scores, below a-d: xp came
  // first, so it leaves when xq arrives.
  ScriptedStepModel model(word_model({{"a", 0.2}, {"b", 0.2}, {"c", 0.2}, {"d", 0.2},
                                      {"xp", 0.05}, {"xq", 0.05}}));
  const Vocab vocab = vocab_of({"a", "b", "c", "d", "xp", "xq"});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre("a", "b", "c", "d", "xq"));
}

TEST(ConstrainedSearchTest, AnEosRankedSixthInItsStepIsDropped) {
  // Step 2 ranks ax, ay, then the ends of b, c, d (ranks 2-4) and e (rank 5):
  // e never finishes although only three words have.
  ScriptedStepModel model(word_model(
      {{"ax", 0.3}, {"ay", 0.3}, {"b", 0.09}, {"c", 0.09}, {"d", 0.09}, {"e", 0.09}}));
  const Vocab vocab = vocab_of({"ax", "ay", "b", "c", "d", "e"});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre("ax", "ay", "b", "c", "d"));
}

TEST(ConstrainedSearchTest, StopsWhenTheFirstBeamHolds48Tokens) {
  const std::string w46(46, 'a'), w47(47, 'a'), w60(60, 'a');
  ScriptedStepModel model(word_model({{w46, 0.3}, {w47, 0.3}, {w60, 0.3}}));
  const Vocab vocab = vocab_of({w46, w47, w60});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre(w46));
  EXPECT_EQ(model.decode_calls, 47u);
}

TEST(ConstrainedSearchTest, StopsEarlyOnceFiveFinishedBeatTheBestLiveScore) {
  // Five one-letter words finish at step 2; what is still live ("zzzz...") is
  // far less likely per token, so the search ends there.
  const std::string tail(30, 'z');
  ScriptedStepModel model(word_model(
      {{"a", 0.18}, {"b", 0.18}, {"c", 0.18}, {"d", 0.18}, {"e", 0.18}, {"a" + tail, 0.01}}));
  const Vocab vocab = vocab_of({"a", "b", "c", "d", "e", "a" + tail});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre("a", "b", "c", "d", "e"));
  EXPECT_EQ(model.decode_calls, 2u);
}

TEST(ConstrainedSearchTest, EmptyTrieGivesNoWordsAndNoError) {
  ScriptedStepModel model(word_model({{"a", 0.5}}));
  const Vocab vocab = vocab_of({});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_TRUE(words->empty());
  EXPECT_EQ(model.decode_calls, 1u);
}

TEST(ConstrainedSearchTest, InvalidUtf8InAVocabularyWordBecomesReplacementCharacters) {
  ScriptedStepModel model(word_model({{"a\xFF", 0.5}, {"\xE1\x9E", 0.4}}));
  const Vocab vocab = vocab_of({"a\xFF", "\xE1\x9E"});
  auto words = Model(model, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre("a\xEF\xBF\xBD", "\xEF\xBF\xBD"));
}

// Overwrites one byte of a validated trie, giving a trie that no longer
// matches its own validation (the buffer itself is not const).
void poke(const Vocab& vocab, std::size_t offset, std::uint8_t value) {
  const_cast<std::uint8_t*>(vocab.bytes().data())[offset] = value;
}

TEST(ConstrainedSearchTest, ModelAndTrieFaultsEndTheSearch) {
  // Trie of "ab", "ac", "ad": root --a--> node 1 --b,c,d--> nodes 2-4. Five
  // nodes, so edge e's record starts at 16 + 40 + 5e.
  constexpr std::size_t kEdges = 16 + 8 * 5;
  struct Case {
    const char* name;
    std::function<void(const Vocab&, ScriptedStepModel&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"scalar logits",
       [](const Vocab&, ScriptedStepModel& m) { m.next_logits = Logits{{}, {0.0f}}; },
       "logits have no vocab dimension"},
      {"label out of order",  // binary search can no longer find edge b
       [](const Vocab& v, ScriptedStepModel&) { poke(v, kEdges + 5 * 1, 'z'); },
       "packed vocab expansion edge disappeared"},
      {"child past the nodes",
       [](const Vocab& v, ScriptedStepModel&) { poke(v, kEdges + 1, 5); },
       "packed vocab node is out of range"},
      {"edge run past the edges",
       [](const Vocab& v, ScriptedStepModel&) { poke(v, 16 + 8 + 4, 9); },
       "packed vocab edge range is out of bounds"},
      {"model failure",
       [](const Vocab&, ScriptedStepModel& m) {
         m.next_logits = Logits{{1, 3}, {0.0f, 0.0f, 0.0f}};
       },
       "logits rows of 3 entries miss byte token ids"},
  };
  for (const Case& c : cases) {
    ScriptedStepModel model(word_model({{"ab", 0.3}, {"ac", 0.3}, {"ad", 0.3}}));
    const Vocab vocab = vocab_of({"ab", "ac", "ad"});
    c.spoil(vocab, model);
    auto words = Model(model, vocab).constrained("x");
    ASSERT_FALSE(words) << c.name;
    EXPECT_EQ(words.error().message(), c.message) << c.name;
  }
}

// Forwards everything but the cache reorder.
class ForgetsToReorder final : public StepModel {
 public:
  explicit ForgetsToReorder(StepModel& inner) : inner_(inner) {}
  void clear() override { inner_.clear(); }
  Result<void> encode(std::span<const std::uint32_t> ids) override { return inner_.encode(ids); }
  Result<Logits> decode(std::span<const std::uint32_t> t) override { return inner_.decode(t); }
  Result<void> reorder(std::span<const std::uint32_t>) override { return {}; }

 private:
  StepModel& inner_;
};

TEST(ConstrainedSearchTest, TheFakeCatchesASearchThatForgetsToReorderTheCache) {
  ScriptedStepModel model(word_model({{"ab", 0.4}, {"b", 0.3}}));
  ForgetsToReorder forgetful(model);
  const Vocab vocab = vocab_of({"ab", "b"});
  EXPECT_FALSE(Model(forgetful, vocab).constrained("x"));
  ScriptedStepModel fresh(word_model({{"ab", 0.4}, {"b", 0.3}}));
  auto words = Model(fresh, vocab).constrained("x");
  ASSERT_TRUE(words) << words.error().to_string();
  EXPECT_THAT(texts(*words), ElementsAre("ab", "b"));
}

}  // namespace
}  // namespace vanterol_qorin::search
