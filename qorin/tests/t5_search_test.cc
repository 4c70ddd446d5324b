// The searches through the real T5 code, on a model designed to have known
// answers: every attention and feed-forward sub-layer writes zeros, so the
// decoder's output at a position is the final norm of the fed token's
// embedding alone. Embeddings are one-hot, the norm scales them to unit
// vectors, and the untied head then holds ln P(next | token) column by
// column: a bigram model whose word scores can be worked out by hand.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/t5_fixture.h"
#include "vanterol/qorin/beam_search.h"
#include "vanterol/qorin/t5_step_model.h"

namespace vanterol_qorin {
namespace {

using ::testing::ElementsAre;

constexpr std::uint64_t kVocabSize = 260;
constexpr std::uint64_t kWidth = 8;

std::uint32_t byte_id(unsigned byte) { return byte + kByteTokenOffset; }

// Next-token probabilities after each fed token; whatever a row leaves goes
// evenly to every other id.
const std::map<std::uint32_t, std::map<std::uint32_t, double>>& bigrams() {
  static const std::map<std::uint32_t, std::map<std::uint32_t, double>> table{
      {kDecoderStartToken, {{byte_id(0xE1), 0.9}}},
      {byte_id(0xE1), {{byte_id(0x9E), 0.95}}},
      {byte_id(0x9E), {{byte_id(0x80), 0.5}, {byte_id(0x81), 0.3}, {byte_id(0x82), 0.15}}},
      {byte_id(0x80), {{kEosToken, 0.6}, {byte_id(0xE1), 0.35}}},
      {byte_id(0x81), {{kEosToken, 0.8}}},
      {byte_id(0x82), {{kEosToken, 0.7}, {byte_id(0xE1), 0.2}}},
  };
  return table;
}

double probability(std::uint32_t from, std::uint32_t to) {
  const auto& row = bigrams().at(from);
  if (auto it = row.find(to); it != row.end()) return it->second;
  double rest = 1.0;
  for (const auto& [t, p] : row) rest -= p;
  return rest / static_cast<double>(kVocabSize - row.size());
}

// Mean log-probability of `bytes` followed by EOS, start token counted.
float expected_score(std::string_view bytes) {
  double sum = 0;
  std::uint32_t from = kDecoderStartToken;
  for (const char c : bytes) {
    const std::uint32_t to = byte_id(static_cast<std::uint8_t>(c));
    sum += std::log(probability(from, to));
    from = to;
  }
  sum += std::log(probability(from, kEosToken));
  return static_cast<float>(sum / static_cast<double>(bytes.size() + 1));
}

T5ForConditionalGeneration bigram_model() {
  test_support::T5FixtureOptions o;
  o.vocab_size = kVocabSize;
  o.d_model = kWidth;
  o.d_kv = 4;
  o.d_ff = 6;
  o.num_heads = 2;
  o.num_layers = 2;
  o.tie_word_embeddings = false;
  auto items = test_support::t5_fixture_tensors(o);

  std::map<std::uint32_t, std::size_t> slot;  // token -> its one-hot axis
  for (const auto& [from, row] : bigrams()) slot.emplace(from, slot.size());
  const auto ends_with = [](const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (auto& item : items) {
    std::vector<float>& w = item.values;
    if (ends_with(item.name, ".o.weight") || ends_with(item.name, ".wo.weight")) {
      std::fill(w.begin(), w.end(), 0.0f);
    } else if (item.name == "shared.weight") {
      // Large enough that the norm's epsilon is lost in rounding.
      std::fill(w.begin(), w.end(), 0.0f);
      for (const auto& [token, axis] : slot) w[token * kWidth + axis] = 64.0f;
    } else if (item.name == "decoder.final_layer_norm.weight") {
      std::fill(w.begin(), w.end(), static_cast<float>(1.0 / std::sqrt(double{kWidth})));
    } else if (item.name == "lm_head.weight") {
      std::fill(w.begin(), w.end(), 0.0f);
      for (const auto& [from, axis] : slot) {
        for (std::uint32_t to = 0; to < kVocabSize; ++to) {
          w[to * kWidth + axis] = static_cast<float>(std::log(probability(from, to)));
        }
      }
    }
  }
  auto model = T5ForConditionalGeneration::load(
      test_support::t5_fixture_source(test_support::t5_fixture_bytes(items)),
      test_support::t5_fixture_config(o));
  if (!model) throw std::runtime_error(model.error().to_string());
  return std::move(*model);
}

const std::string kKa = "\xE1\x9E\x80", kKha = "\xE1\x9E\x81", kKo = "\xE1\x9E\x82";

TEST(T5SearchTest, ADesignedBigramModelGivesKnownWordsAndScores) {
  T5ForConditionalGeneration t5 = bigram_model();
  T5StepModel step(t5);
  auto vocab = Vocab::validate(build_vocab_trie(std::vector<std::string_view>{kKa, kKo, kKa + kKa}));
  ASSERT_TRUE(vocab);
  Model model(step, *vocab);

  auto constrained = model.constrained("Ka");
  ASSERT_TRUE(constrained) << constrained.error().to_string();
  ASSERT_EQ(constrained->size(), 3u);
  const std::string order[] = {kKa, kKa + kKa, kKo};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*constrained)[i].text, order[i]) << i;
    EXPECT_NEAR((*constrained)[i].score, expected_score(order[i]), 1e-5f) << i;
  }

  auto words = model.exploratory("Ka");
  ASSERT_TRUE(words) << words.error().to_string();
  ASSERT_GE(words->size(), 4u);
  const std::string best[] = {kKa, kKha, kKa + kKa, kKa + kKha};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*words)[i].text, best[i]) << i;
    EXPECT_NEAR((*words)[i].score, expected_score(best[i]), 1e-5f) << i;
  }

  // ក and គ are vocabulary words; ខ is the one the merge adds.
  const auto merged = merge_exploratory(*constrained, *words, *vocab);
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged.back().text, kKha);
}

TEST(T5SearchTest, TheAdapterNeedsAnEncoderOutputBeforeDecoding) {
  T5ForConditionalGeneration t5 = bigram_model();
  T5StepModel step(t5);
  const std::uint32_t start[] = {kDecoderStartToken};
  EXPECT_FALSE(step.decode(start));
}

}  // namespace
}  // namespace vanterol_qorin
