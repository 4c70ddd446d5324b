// The evaluation's counts over a scripted engine.
#include "vanterol/cli/typing_eval.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "vanterol/testing/quiet_engine.h"

namespace {

using vanterol_cli::EvalRow;
using vanterol_cli::evaluate;
namespace rl = vanterol_core::roman_lookup;
namespace dec = vanterol_core::decoder;

// Answers `suggest` and, given a second table, the phrase texts from tables.
class ScriptedEngine final : public vanterol_testing::QuietEngine {
 public:
  explicit ScriptedEngine(std::map<std::string, std::vector<std::string>> answers,
                          std::map<std::string, std::vector<std::string>> phrases = {})
      : answers_(std::move(answers)), phrases_(std::move(phrases)) {}

  std::vector<std::string> suggest(std::string_view input, const rl::HistoryMap&) const override {
    const auto it = answers_.find(std::string(input));
    return it == answers_.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<dec::DecodeCandidate> phrase_candidates(std::string_view input,
                                                      const rl::HistoryMap&) const override {
    std::vector<dec::DecodeCandidate> out;
    const auto it = phrases_.find(std::string(input));
    if (it == phrases_.end()) return out;
    for (const std::string& text : it->second) out.push_back({.text = text});
    return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> answers_;
  std::map<std::string, std::vector<std::string>> phrases_;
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

namespace {

using vanterol_cli::parse_eval_rows;

TEST(TypingEval, ClassLinesFileTheRowsAfterThem) {
  struct Case {
    const char* text;
    std::vector<std::string> classes;  // of the rows, in order
  };
  const std::vector<Case> cases = {
      {"a\tx\n", {""}},
      {"a\tx\n# class: vowels\nb\tx\nc\tx\n", {"", "vowels", "vowels"}},
      {"#class:finals h/s  \r\nb\tx\n#   class:   two words\nc\tx\n", {"finals h/s", "two words"}},
      // Other comments leave the class as it is.
      {"# class: a\nb\tx\n# classes below\n# a class: no\nc\tx\n", {"a", "a"}},
  };
  for (const Case& c : cases) {
    const auto rows = parse_eval_rows(c.text);
    ASSERT_TRUE(rows) << c.text << rows.error();
    std::vector<std::string> got;
    for (const auto& row : *rows) got.push_back(row.row_class);
    EXPECT_EQ(got, c.classes) << c.text;
  }
  const auto unnamed = parse_eval_rows("a\tx\n# class:  \nb\tx\n");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "line 2: a class needs a name");
}

TEST(TypingEval, CountsEachClassApartInTheOrderTheyAppear) {
  // The phrase readings put ខ first for "ka", with a space that the
  // comparison ignores, and have nothing for "kha".
  const ScriptedEngine engine({{"ka", {kLetters[0], kLetters[1]}}, {"kha", {kLetters[1]}}},
                              {{"ka", {kLetters[1] + " ", kLetters[0]}}});
  const auto any = [](std::string_view) { return true; };
  // A class that comes back later adds to its first count.
  const std::vector<EvalRow> rows = {{"ka", kLetters[0], "b"},  {"ka", kLetters[1], "a"},
                                     {"kha", kLetters[1], ""},  {"kha", kLetters[0], "b"},
                                     {"ka", kLetters[0], "a"}};
  const auto summary = evaluate(engine, any, rows);
  ASSERT_EQ(summary.classes.size(), 2u);
  EXPECT_EQ(summary.classes[0].name, "b");
  EXPECT_EQ(summary.classes[0].rows, 2u);
  EXPECT_EQ(summary.classes[0].suggest_top1, 1u);
  EXPECT_EQ(summary.classes[0].suggest_top5, 1u);
  EXPECT_EQ(summary.classes[1].name, "a");
  EXPECT_EQ(summary.classes[1].rows, 2u);
  EXPECT_EQ(summary.classes[1].suggest_top1, 1u);
  EXPECT_EQ(summary.classes[1].suggest_top5, 2u);
  EXPECT_EQ(summary.classes[0].phrase_top1, 0u);
  EXPECT_EQ(summary.classes[0].phrase_top5, 1u);
  EXPECT_EQ(summary.classes[1].phrase_top1, 1u);
  EXPECT_EQ(summary.classes[1].phrase_top5, 2u);
  EXPECT_EQ(summary.suggest_top1, 3u);
  EXPECT_EQ(summary.phrase_top1, 1u);
}

TEST(TypingEval, AnyReadingOfARowIsRight) {
  // "ka" puts ខ first and ក second; "kha" offers neither of its readings.
  const ScriptedEngine engine({{"ka", {kLetters[1], kLetters[0]}}, {"kha", {kLetters[2]}}});
  const auto any = [](std::string_view) { return true; };
  const auto rows = parse_eval_rows("ka\t" + kLetters[0] + "|" + kLetters[1] + "\nka\t" +
                                    kLetters[3] + "|" + kLetters[0] + "\nkha\t" + kLetters[3] +
                                    "|" + kLetters[4] + "\n");
  ASSERT_TRUE(rows) << rows.error();
  const auto summary = evaluate(engine, any, *rows);
  EXPECT_EQ(summary.outcomes[0].suggest_rank, 0u);  // the second reading is first
  EXPECT_EQ(summary.outcomes[1].suggest_rank, 1u);
  EXPECT_EQ(summary.outcomes[2].suggest_rank, std::nullopt);
  EXPECT_EQ(summary.suggest_top1, 1u);
  EXPECT_EQ(summary.suggest_top5, 2u);
}

TEST(TypingEval, SpellingsOfOneWordCompareEqual) {
  // ឲ្យ and ឱ្យ; ស្រ្តី and ស្ត្រី; ម្ដាយ and ម្តាយ.
  struct Case {
    const char* expected;
    const char* offered;
  };
  const std::vector<Case> cases = {
      {"\u17B2\u17D2\u1799", "\u17B1\u17D2\u1799"},
      {"\u17B1\u17D2\u1799", "\u17B2\u17D2\u1799"},
      {"\u179F\u17D2\u179A\u17D2\u178F\u17B8", "\u179F\u17D2\u178F\u17D2\u179A\u17B8"},
      {"\u179F\u17D2\u178F\u17D2\u179A\u17B8", "\u179F\u17D2\u179A\u17D2\u178F\u17B8"},
      {"\u1798\u17D2\u178A\u17B6\u1799", "\u1798\u17D2\u178F\u17B6\u1799"},
  };
  const auto any = [](std::string_view) { return true; };
  for (const Case& c : cases) {
    const ScriptedEngine engine({{"x", {c.offered}}}, {{"x", {c.offered}}});
    const auto summary = evaluate(engine, any, {{"x", c.expected}});
    EXPECT_EQ(summary.suggest_top1, 1u) << c.expected;
    EXPECT_EQ(summary.phrase_top1, 1u) << c.expected;
  }
  // Another independent vowel is another word.
  const ScriptedEngine engine({{"x", {std::string("\u17B3\u17D2\u1799")}}});
  EXPECT_EQ(evaluate(engine, any, {{"x", "\u17B1\u17D2\u1799"}}).suggest_top1, 0u);
}

TEST(TypingEval, ReadsAByteOrderMarkAndRefusesBadLines) {
  const auto marked = parse_eval_rows("\xEF\xBB\xBFka\tx\n");
  ASSERT_TRUE(marked) << marked.error();
  ASSERT_EQ(marked->size(), 1u);
  EXPECT_EQ((*marked)[0].roman, "ka");
  struct Case {
    std::string text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {std::string("ka\tx\nk\0a\tx\n", 11), "line 2: a NUL byte"},
      {std::string("# a\0\n", 6), "line 1: a NUL byte"},
      {"ka\tx||y\n", "line 1: an empty reading"},
      {"ka\tx\nkb\t|x\n", "line 2: an empty reading"},
      {"ka\tx|\n", "line 1: an empty reading"},
      // A mark inside the file is not skipped.
      {"ka\tx\n\xEF\xBB\xBF\n", "line 2: expected roman<TAB>khmer"},
  };
  for (const Case& c : cases) {
    const auto rows = parse_eval_rows(c.text);
    ASSERT_FALSE(rows) << c.error;
    EXPECT_EQ(rows.error(), c.error);
  }
}

TEST(TypingEval, TheRepositorySetsParse) {
  for (const char* set : {VANTEROL_EVAL_FILE, VANTEROL_CHAT_EVAL_FILE}) {
    std::ifstream in(set, std::ios::binary);
    ASSERT_TRUE(in) << set;
    std::stringstream text;
    text << in.rdbuf();
    const auto rows = vanterol_cli::parse_eval_rows(text.str());
    ASSERT_TRUE(rows) << set << ": " << rows.error();
    EXPECT_FALSE(rows->empty()) << set;
  }
}

}  // namespace
