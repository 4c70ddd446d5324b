// The searches through the real T5 code, on the designed bigram model whose
// word scores are known by hand.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bigram_t5.h"
#include "vanterol/qorin/search/beam_search.h"
#include "vanterol/qorin/search/t5_step_model.h"

namespace vanterol_qorin::search {
namespace {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::network;

using test_support::bigram_t5_model;

// Runs the constrained and exploratory searches over one shared step adapter, merges their
// results, and compares scores with means recomputed from the bigram table.
float expected_score(std::string_view bytes) { return test_support::bigram_expected_score(bytes); }

const std::string kKa = "\xE1\x9E\x80", kKha = "\xE1\x9E\x81", kKo = "\xE1\x9E\x82";

TEST(T5SearchTest, ADesignedBigramModelGivesKnownWordsAndScores) {
  T5ForConditionalGeneration t5 = bigram_t5_model();
  T5StepModel step(t5);
  // The string behind kKa + kKa is a temporary that dies at the end of this statement, so the trie
  // must be built within it.
  auto vocab = Vocab::validate(build_vocab_trie(std::vector<std::string_view>{kKa, kKo, kKa + kKa}));
  ASSERT_TRUE(vocab);
  Model model(step, *vocab);

  auto constrained = model.constrained("Ka");
  ASSERT_TRUE(constrained) << constrained.error().to_string();
  ASSERT_EQ(constrained->size(), 3u);
  // Means over 4, 7 and 4 ids: ln(0.2565)/4 = -0.340, ln(0.0426)/7 = -0.451, ln(0.0898)/4 =
  // -0.603.
  const std::string order[] = {kKa, kKa + kKa, kKo};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*constrained)[i].text, order[i]) << i;
    EXPECT_NEAR((*constrained)[i].score, expected_score(order[i]), 1e-5f) << i;
  }

  auto words = model.exploratory("Ka");
  ASSERT_TRUE(words) << words.error().to_string();
  ASSERT_GE(words->size(), 4u);
  // Without the trie, kKha (-0.396) and kKa + kKha (-0.483) also rank, and kKo at -0.603 falls
  // behind all four.
  const std::string best[] = {kKa, kKha, kKa + kKa, kKa + kKha};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*words)[i].text, best[i]) << i;
    EXPECT_NEAR((*words)[i].score, expected_score(best[i]), 1e-5f) << i;
  }

  // ក and គ are vocabulary words; ខ is the one the merge adds.
  const auto merged = merge_exploratory(*constrained, *words, *vocab);
  // Three constrained words plus the single addition.
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged.back().text, kKha);
}

// Nothing has been encoded on this fresh adapter, so even a valid start token must give an error.
TEST(T5SearchTest, TheAdapterNeedsAnEncoderOutputBeforeDecoding) {
  T5ForConditionalGeneration t5 = bigram_t5_model();
  T5StepModel step(t5);
  const std::uint32_t start[] = {kDecoderStartToken};
  EXPECT_FALSE(step.decode(start));
}

}  // namespace
}  // namespace vanterol_qorin::search
