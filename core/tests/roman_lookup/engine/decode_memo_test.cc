// An engine answers every call as if it decoded the text afresh, whatever it
// remembers from earlier calls: the history of each call counts, and a call
// that needs the weighted decoder gets it after one that did not.
#include <gtest/gtest.h>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace vanterol_core::roman_lookup {
namespace {

using decoder::DecoderConfig;
using decoder::DecoderMode;
using decoder::HistoryMap;
using testing::row;

const std::string kSok = "\u179F\u17BB\u1781";   // សុខ
const std::string kSuk = "\u179F\u17BB\u1780";   // សុក
const std::string kTov = "\u1791\u17C5";         // ទៅ
const std::string kDov = "\u178A\u17C5";         // ដៅ

Transliterator engine(DecoderMode mode) {
  DecoderConfig config;
  config.mode = mode;
  return Transliterator::from_entries_with_config(
      {row("sok", kSok, 500), row("sok", kSuk, 400), row("suk", kSuk, 20), row("tov", kTov, 900),
       row("tov", kDov, 800), row("dov", kDov, 30)},
      {}, {}, config);
}

// What a call shows, without its timings.
struct Answer {
  std::vector<std::string> suggestions;
  std::vector<decoder::DecodeCandidate> phrases;
  std::vector<std::string> legacy, weighted;
  std::vector<decoder::DecodeSegment> segments;
  std::optional<std::string> weighted_failure;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// The three calls, suggest first or last; `next` gives the engine of each.
template <typename Next>
Answer ask(Next next, std::string_view input, const HistoryMap& history, bool suggest_first) {
  Answer a;
  if (suggest_first) a.suggestions = next().suggest(input, history);
  a.phrases = next().phrase_candidates(input, history);
  const auto obs = next().shadow_observation(input, history);
  a.legacy = obs.legacy_candidates;
  a.weighted = obs.weighted_candidates;
  a.segments = obs.weighted_segments;
  a.weighted_failure = obs.weighted_failure;
  if (!suggest_first) a.suggestions = next().suggest(input, history);
  return a;
}

// Every call on an engine of its own.
Answer ask_fresh(DecoderMode mode, std::string_view input, const HistoryMap& history) {
  std::vector<Transliterator> engines;
  engines.reserve(4);
  return ask([&]() -> const Transliterator& { return engines.emplace_back(engine(mode)); }, input,
             history, true);
}

TEST(DecodeMemo, EveryCallAnswersAsAFreshEngineUnderItsOwnHistory) {
  const HistoryMap none;
  const HistoryMap likes_suk{{kSuk, 9}, {kDov, 9}};
  HistoryMap long_history = likes_suk;  // too long to be remembered under
  for (int i = 0; i < 300; ++i) long_history.emplace("w" + std::to_string(i), 1);
  HistoryMap likes_suk_less = likes_suk;
  likes_suk_less[kSok] = 1;  // same words, another count

  for (DecoderMode mode : {DecoderMode::Shadow, DecoderMode::Hybrid, DecoderMode::Legacy}) {
    // The history must change what is shown, or this could not tell.
    ASSERT_NE(ask_fresh(mode, "sok", none), ask_fresh(mode, "sok", likes_suk))
        << static_cast<int>(mode);
    const Transliterator reusing = engine(mode);
    const std::vector<std::pair<const char*, const HistoryMap*>> calls = {
        {"sok", &none},        {"sok", &likes_suk},      {"soktov", &likes_suk},
        {"sok", &none},        {"soktov", &none},        {"sok", &long_history},
        {"soktov", &likes_suk}, {"sok", &likes_suk_less}, {"sok", &likes_suk},
        {"soktov", &long_history}};
    for (bool suggest_first : {true, false}) {
      for (const auto& [input, history] : calls) {
        const auto same = [&]() -> const Transliterator& { return reusing; };
        EXPECT_EQ(ask(same, input, *history, suggest_first), ask_fresh(mode, input, *history))
            << input << " mode " << static_cast<int>(mode) << " history of " << history->size()
            << (suggest_first ? ", suggest first" : ", suggest last");
      }
    }
  }
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
