// The armed proposer as the visible refiner uses it: armed from a model
// directory, then a weighted span decoder built with the registered provider
// and its time budget enforced. The designed bigram model answers every span
// with the same words, so the model candidates are known exactly.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bigram_t5.h"
#include "support/model_dir_fixture.h"
#include "vanterol/core/composer/composer_table.h"
#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/qorin/provider/arming.h"
#include "vanterol/qorin/provider/qorin_c.h"
#include "vanterol/qorin/provider/status_text.h"
#include "vanterol/testing/own_process.h"

namespace vanterol_qorin::provider {
namespace {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::network;
using namespace vanterol_qorin::search;

namespace decoder = vanterol_core::decoder;
namespace roman_lookup = vanterol_core::roman_lookup;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

const std::string kKa = "\xE1\x9E\x80", kKha = "\xE1\x9E\x81", kKo = "\xE1\x9E\x82";

std::vector<roman_lookup::Entry> lexicon_rows() {
  return {{"sok", "សុខ", 100, "km"}, {"sabay", "សប្បាយ", 80, "km"}, {"ka", "ការ", 80, "km"},
          {"tov", "ទៅ", 90, "km"}};
}

// The refiner's settings, with a budget that is enforced but cannot run out
// (a model's inference under a sanitizer on a busy machine is slow).
decoder::DecoderConfig refiner_config() {
  decoder::DecoderConfig c;
  c.mode = decoder::DecoderMode::Hybrid;
  c.time_budget_ms = 24ull * 60 * 60 * 1000;
  c.enforce_time_budget = true;
  c.proposal_source = decoder::proposal_source::Registered;
  return c;
}

class DecoderEndToEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(DecoderEndToEndTest, ARefinersDecoderGetsTheModelsWordsForAWholeInput) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  test_support::TempDir dir;
  const std::string config = test_support::t5_fixture_config_json(test_support::bigram_t5_options());
  const auto weights = test_support::t5_fixture_bytes(test_support::bigram_t5_tensors());
  if (GetParam()) {
    test_support::write_packed_model(dir.path(), config, weights);
  } else {
    test_support::write_plain_model(dir.path(), config, weights);
  }
  test_support::write_vocab(dir / "vocab.trie", {kKa, kKo, kKa + kKa});
  ASSERT_TRUE(vanterol_qorin_init_from_dir(dir.path().c_str()));

  const auto rows = lexicon_rows();
  const auto data = std::make_shared<const roman_lookup::LegacyData>(
      roman_lookup::LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          rows, {}, {}, std::nullopt, roman_lookup::discard_stage));
  const auto composer = vanterol_core::composer::ComposerTable::from_entries(rows);
  const decoder::weighted_span::WeightedSpanDecoder d(data, refiner_config());
  ASSERT_EQ(d.provider().get(), armed_provider().get());

  const decoder::HistoryMap history;
  for (const std::string input : {"qz", "sok", "kakkakkakkakka"}) {
    const auto analysis = composer.analyze(input);
    const auto result = d.decode(decoder::DecodeRequest{input, history, analysis});
    std::vector<std::string> from_model;
    for (const auto& c : result.candidates) {
      if (c.from_model) from_model.push_back(c.text);
    }
    // Ranked by the provider's scores: 7113, 6733, 6372 and 5476.
    EXPECT_THAT(from_model, ElementsAre(kKa, kKha, kKa + kKa, kKo)) << input;
    EXPECT_THAT(read_status(), MatchesRegex("INFER span=" + input + " ms=[0-9]+ top=" + kKa));
  }

  // A longer input is not the model's: the decoder asks it nothing.
  write_status("unchanged");
  const std::string too_long = "kakkakkakkakkak";
  const auto analysis = composer.analyze(too_long);
  const auto result = d.decode(decoder::DecodeRequest{too_long, history, analysis});
  for (const auto& c : result.candidates) EXPECT_FALSE(c.from_model) << c.text;
  EXPECT_EQ(read_status(), "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecoderEndToEndTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Packed" : "Plain"; });

}  // namespace
}  // namespace vanterol_qorin::provider
