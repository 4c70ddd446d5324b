// The evaluation's counts over a scripted engine.
#include "vanterol/cli/typing_eval.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using vanterol_cli::EvalRow;
using vanterol_cli::evaluate;
namespace rl = vanterol_core::roman_lookup;
namespace dec = vanterol_core::decoder;

// Answers `suggest` from a table; no phrases.
class ScriptedEngine final : public rl::TransliteratorApi {
 public:
  explicit ScriptedEngine(std::map<std::string, std::vector<std::string>> answers)
      : answers_(std::move(answers)) {}

  std::vector<std::string> suggest(std::string_view input, const rl::HistoryMap&) const override {
    const auto it = answers_.find(std::string(input));
    return it == answers_.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<dec::DecodeCandidate> phrase_candidates(std::string_view,
                                                      const rl::HistoryMap&) const override {
    return {};
  }
  dec::observer::ShadowObservation shadow_observation(std::string_view,
                                                      const rl::HistoryMap&) const override {
    return {};
  }
  std::vector<std::string> exact_match_targets(std::string_view) const override { return {}; }
  std::vector<std::string> exact_match_roman_variants(std::string_view,
                                                      std::string_view) const override {
    return {};
  }
  std::optional<std::string> best_prefix_consumption(std::string_view,
                                                     std::string_view) const override {
    return std::nullopt;
  }

 private:
  std::map<std::string, std::vector<std::string>> answers_;
};

// ក ខ គ ឃ ង ច ឆ
const std::vector<std::string> kLetters = {"\xE1\x9E\x80", "\xE1\x9E\x81", "\xE1\x9E\x82",
                                           "\xE1\x9E\x83", "\xE1\x9E\x84", "\xE1\x9E\x85",
                                           "\xE1\x9E\x86"};

TEST(TypingEval, CountsOnlyTheFirstFiveSuggestionsThatAreNotWords) {
  // "ka": the input echoed back first, then seven letters of which the first
  // and the last two are not words; "kha": one word; "none": nothing.
  std::vector<std::string> ka = {"ka"};
  ka.insert(ka.end(), kLetters.begin(), kLetters.end());
  const ScriptedEngine engine({{"ka", ka}, {"kha", {kLetters[1]}}});
  const std::set<std::string, std::less<>> words = {kLetters[1], kLetters[2], kLetters[3],
                                                     kLetters[4]};
  const auto is_word = [&](std::string_view text) { return words.contains(text); };
  const std::vector<EvalRow> rows = {{"ka", kLetters[1]}, {"kha", kLetters[1]}, {"none", "x"}};

  const auto summary = evaluate(engine, is_word, rows);
  EXPECT_EQ(summary.top5_candidates, 6u);  // five of "ka" (the echo skipped), one of "kha"
  EXPECT_EQ(summary.top5_not_words, 1u);   // ក; ច and ឆ are past the five
  EXPECT_EQ(summary.suggest_top1, 1u);
  EXPECT_EQ(summary.suggest_top5, 2u);
}

TEST(TypingEval, CountsMalformedSuggestionsAmongAllOfThem) {
  // ក with a doubled nikahit, and a coeng that ends the word, past the first
  // five; the echoed input is not Khmer and so not malformed.
  const std::string doubled_nikahit = kLetters[0] + "\xE1\x9F\x86\xE1\x9F\x86";
  const std::string dangling_coeng = kLetters[0] + "\xE1\x9F\x92";
  std::vector<std::string> ka = {"ka", doubled_nikahit};
  ka.insert(ka.end(), kLetters.begin(), kLetters.end());
  ka.push_back(dangling_coeng);
  const ScriptedEngine engine({{"ka", ka}});
  const auto summary =
      evaluate(engine, [](std::string_view) { return true; }, {{"ka", kLetters[0]}});
  EXPECT_EQ(summary.candidates, ka.size());
  EXPECT_EQ(summary.malformed_candidates, 2u);
}

}  // namespace
