// Which decoder's readings the engine shows: the downgrade of slow or weak
// weighted results, the Wfst and Hybrid choices, the raw-input rule on a full
// list and the merging of phrase candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace vanterol_core::roman_lookup {
namespace {

using decoder::DecoderConfig;
using decoder::DecoderMode;
using testing::row;
using Strings = std::vector<std::string>;

const std::string kSok = "\u179F\u17BB\u1781";                      // សុខ
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";  // សប្បាយ
const std::string kTov = "\u1791\u17C5";                            // ទៅ
const std::string kBay = "\u1794\u17B6\u1799";                      // បាយ
const std::string kSa = "\u179F";                                   // ស

std::vector<Entry> rows() {
  return {row("sok", kSok, 500),  row("suk", kSok, 20),  row("sabay", kSabay, 300),
          row("tov", kTov, 900),  row("tow", kTov, 50),  row("bay", kBay, 200),
          row("sa", kSa, 40),     row("soktov", kSok + kTov, 5)};
}

// Budgets that cannot run out unless a test sets one on purpose.
DecoderConfig config(DecoderMode mode) {
  DecoderConfig c;
  c.mode = mode;
  c.time_budget_ms = std::numeric_limits<std::size_t>::max() / 2000;
  c.min_confidence_bps = 0;
  return c;
}

Transliterator engine(const DecoderConfig& c) {
  return Transliterator::from_entries_with_config(rows(), {}, {}, c);
}

// No threshold can be met: every weighted result becomes LowConfidence.
DecoderConfig unreachable_confidence(DecoderMode mode) {
  DecoderConfig c = config(mode);
  c.min_confidence_bps = 10001;
  return c;
}

// A budget of 0 that the decoder itself does not enforce: the engine judges
// the finished result, which always took some time, as too slow.
DecoderConfig spent_budget(DecoderMode mode) {
  DecoderConfig c = config(mode);
  c.time_budget_ms = 0;
  c.enforce_time_budget = false;
  return c;
}

const char* const kInputs[] = {"soksabay", "sabaytov", "soktov", "bay"};

TEST(DecoderSelection, WeightedResultsAreJudgedBeforeUse) {
  for (const char* input : kInputs) {
    EXPECT_EQ(engine(config(DecoderMode::Wfst)).shadow_observation(input, {}).weighted_failure,
              std::nullopt)
        << input;
    EXPECT_EQ(engine(spent_budget(DecoderMode::Wfst)).shadow_observation(input, {}).weighted_failure,
              "timeout")
        << input;
    EXPECT_EQ(engine(unreachable_confidence(DecoderMode::Wfst))
                  .shadow_observation(input, {})
                  .weighted_failure,
              "low_confidence")
        << input;
  }
}

TEST(DecoderSelection, WfstFallsBackToTheLegacyReadingsWhenTheWeightedOnesAreUnusable) {
  const auto legacy = engine(config(DecoderMode::Legacy));
  const auto wfst = engine(config(DecoderMode::Wfst));
  bool some_differ = false;
  for (const char* input : kInputs) {
    const Strings expected = legacy.suggest(input, {});
    some_differ |= wfst.suggest(input, {}) != expected;
    EXPECT_EQ(engine(spent_budget(DecoderMode::Wfst)).suggest(input, {}), expected) << input;
    EXPECT_EQ(engine(unreachable_confidence(DecoderMode::Wfst)).suggest(input, {}), expected)
        << input;
  }
  ASSERT_TRUE(some_differ) << "the inputs must show the weighted readings when they are usable";
}

TEST(DecoderSelection, HybridTakesNothingButTimeFromAFailedWeightedResult) {
  const auto legacy = engine(config(DecoderMode::Legacy));
  const auto hybrid = engine(config(DecoderMode::Hybrid));
  bool some_differ = false;
  for (const char* input : kInputs) {
    const Strings expected = legacy.suggest(input, {});
    some_differ |= hybrid.suggest(input, {}) != expected;
    EXPECT_EQ(engine(unreachable_confidence(DecoderMode::Hybrid)).suggest(input, {}), expected)
        << input;
    EXPECT_EQ(engine(spent_budget(DecoderMode::Hybrid)).suggest(input, {}), expected) << input;
  }
  ASSERT_TRUE(some_differ) << "the inputs must show the weighted readings when they are usable";
}

TEST(DecoderSelection, RawInputRuleKeepsAFullListAtItsSize) {
  // The legacy lookup ends its readings of a roman word with the word itself;
  // on a full list the word replaces the last reading.
  for (std::size_t max : {1u, 2u, 3u}) {
    DecoderConfig c = config(DecoderMode::Legacy);
    c.max_candidates = max;
    for (const char* input : {"sa ", "so", "sokk"}) {
      const Strings list = engine(c).suggest(input, {});
      const std::string typed = std::string(input).substr(0, std::string(input).find(' '));
      ASSERT_FALSE(list.empty()) << input;
      EXPECT_EQ(list.size(), max) << input << " with " << max;
      EXPECT_EQ(list.back(), typed) << input;
      EXPECT_EQ(std::count(list.begin(), list.end(), typed), 1) << input;
    }
  }
}

TEST(DecoderSelection, APhraseBothDecodersGiveIsListedOnce) {
  for (DecoderMode mode : {DecoderMode::Shadow, DecoderMode::Wfst, DecoderMode::Hybrid}) {
    const auto e = engine(config(mode));
    for (const char* input : kInputs) {
      const auto phrases = e.phrase_candidates(input, {});
      ASSERT_FALSE(phrases.empty()) << input;
      for (std::size_t i = 0; i < phrases.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          const bool same_segments =
              phrases[i].segments.size() == phrases[j].segments.size() &&
              std::equal(phrases[i].segments.begin(), phrases[i].segments.end(),
                         phrases[j].segments.begin(), [](const auto& a, const auto& b) {
                           return a.input == b.input && a.output == b.output;
                         });
          EXPECT_FALSE(phrases[i].text == phrases[j].text && same_segments)
              << input << ": " << phrases[i].text << " twice";
        }
      }
    }
  }
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
