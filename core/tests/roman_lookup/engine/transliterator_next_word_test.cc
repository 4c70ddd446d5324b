#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace vanterol_core::roman_lookup {
namespace {

using testing::row;
using vanterol_config::LexiconPack;
using Strings = std::vector<std::string>;

const std::string kKnhom = "\u1781\u17D2\u1789\u17BB\u17C6";        // ខ្ញុំ
const std::string kSok = "\u179F\u17BB\u1781";                      // សុខ
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";  // សប្បាយ
const std::string kTov = "\u1791\u17C5";                            // ទៅ
const std::string kNi = "\u1793\u17B7";                             // និ
const std::string kMean = "\u1798\u17B6\u1793";                     // មាន

NextWordStats next_word_stats() {
  NextWordStats stats;
  stats.followers["<num>"] = {{kNi, 7}};
  stats.followers["<oth>"] = {{kMean, 4}};
  stats.followers["<s>"] = {{kKnhom, 9}};
  stats.followers["<s> <s>"] = {{kSok, 9}};
  // Ties on the pair count fall to history, then context count, then bytes;
  // the special tokens the statistics also record as followers never show.
  stats.followers[kKnhom] = {{kTov, 5},  {"<unk>", 50}, {kSabay, 5},
                             {kMean, 5}, {kSok, 8},     {"<s>", 40}};
  stats.followers[kSabay] = {{kTov, 2}};
  stats.followers[kSok + kSabay] = {{kKnhom, 3}};
  stats.context_counts = {{kSabay, 30}, {kMean, 30}, {kTov, 10}, {kKnhom, 60}, {"<s>", 99}};
  stats.ranked_contexts = {{"<s>", 99}, {kKnhom, 60}, {kSabay, 30}, {kMean, 30},
                           {kTov, 10},  {"<num>", 8}, {"<oth>", 7}, {kSok, 5}};
  return stats;
}

Transliterator engine(NextWordStats stats = next_word_stats()) {
  return Transliterator::from_entries_with_config(
      {row("sok", kSok, 500), row("sabay", kSabay, 300), row("tov", kTov, 900)}, {},
      std::move(stats), {});
}

TEST(NextWordSuggestions, SuppressedGivesNothingWhateverTheContext) {
  const auto e = engine();
  for (const std::string& context : {kKnhom, std::string("12"), std::string(""), kSok + kSabay}) {
    EXPECT_TRUE(e.next_word_suggestions(context, true, {}).empty()) << context;
  }
}

TEST(NextWordSuggestions, ContextTextPicksItsStatisticsToken) {
  const auto e = engine();
  struct Case {
    std::string context;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"123", kNi},                  // digits
      {"\u17E1\u17E2 ", kNi},        // Khmer digits
      {"hello", kMean},              // Latin word
      {"", kMean},                   // empty
      {" \t\n", kMean},              // white space only
      {"\xFF\xFE", kMean},           // not UTF-8
      {"<s>", kKnhom},               // start of text, kept as is
      {" <s> <s> ", kSok},           // two starts, trimmed first
      {"  " + kSabay + "\n", kTov},  // a Khmer word, trimmed
      {kSok + kSabay, kKnhom},       // the whole Khmer text names the context
  };
  for (const Case& c : cases) {
    const Strings got = e.next_word_suggestions(c.context, false, {});
    ASSERT_FALSE(got.empty()) << c.context;
    EXPECT_EQ(got.front(), c.first) << c.context;
  }
}

TEST(NextWordSuggestions, FollowersRankBeforeRankedContextsAndSpecialTokensNeverShow) {
  const auto e = engine();
  // Pair count, then context count (sabay and mean tie at 30: bytes decide), then
  // the ranked context words without a pair.
  EXPECT_EQ(e.next_word_suggestions(kKnhom, false, {}),
            (Strings{kSok, kMean, kSabay, kTov, kKnhom}));
  // History outranks the context count among equal pair counts, not the pair count.
  EXPECT_EQ(e.next_word_suggestions(kKnhom, false, {{kTov, 3}, {kKnhom, 100}}),
            (Strings{kSok, kTov, kMean, kSabay, kKnhom}));
}

TEST(NextWordSuggestions, WithoutFollowersTheRankedContextsFillInByHistoryThenCount) {
  const auto e = engine();
  EXPECT_EQ(e.next_word_suggestions("\u1780", false, {}),
            (Strings{kKnhom, kMean, kSabay, kTov, kSok}));
  EXPECT_EQ(e.next_word_suggestions("\u1780", false, {{kSok, 2}, {"<s>", 1000}}),
            (Strings{kSok, kKnhom, kMean, kSabay, kTov}));
}

TEST(NextWordSuggestions, OnlyTheFirst128RankedContextsAndAtMost15Words) {
  NextWordStats stats;
  for (int i = 0; i < 130; ++i) {
    std::string word = "w" + std::to_string(1000 + i);
    stats.ranked_contexts.push_back({word, static_cast<std::uint32_t>(500 - i)});
  }
  const auto e = engine(std::move(stats));
  // w1129 is past the first 128 entries: its history cannot bring it in.
  const Strings got = e.next_word_suggestions("x", false, {{"w1129", 9}, {"w1100", 9}});
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(got[0], "w1100");
  EXPECT_EQ(got[1], "w1000");
  EXPECT_EQ(got[14], "w1013");
  EXPECT_EQ(std::find(got.begin(), got.end(), "w1129"), got.end());
}

TEST(InferNextWordContextSuffix, LongestKnownKhmerSuffix) {
  const auto e = engine();
  struct Case {
    std::string text;
    std::optional<std::string> suffix;
  };
  const std::vector<Case> cases = {
      {"abc", std::nullopt},           // Latin letters
      {kKnhom + "abc", std::nullopt},  // Khmer, then Latin at the end
      {"", std::nullopt},
      {"hello " + kKnhom, kKnhom},            // last Khmer word is a context
      {kTov + kKnhom, kKnhom},                // shorter suffix of a longer text
      {kTov + kSok + kSabay, kSok + kSabay},  // the longer known suffix wins
      {kSabay, kSabay},
      {kSok, std::nullopt},          // Khmer but not a context
      {kKnhom + " ", std::nullopt},  // suffixes start at Khmer chars only
  };
  for (const Case& c : cases)
    EXPECT_EQ(e.infer_next_word_context_suffix(c.text), c.suffix) << c.text;
}

TEST(InferNextWordContextSuffix, NothingWithoutStatistics) {
  EXPECT_EQ(engine(NextWordStats{}).infer_next_word_context_suffix(kKnhom), std::nullopt);
}

TEST(StarterSuggestions, EmptyHistoryGivesTheFirstFifteenConsonants) {
  const Strings expected = {"\u1780", "\u1781", "\u1782", "\u1783", "\u1784",
                            "\u1785", "\u1786", "\u1787", "\u1788", "\u1789",
                            "\u178A", "\u178C", "\u178D", "\u178E", "\u178F"};
  EXPECT_EQ(engine().starter_suggestions({}), expected);
}

TEST(StarterSuggestions, HistoryBringsLettersForwardAndKeepsTheRestInOrder) {
  const auto e = engine();
  const Strings chho = e.starter_suggestions({{"\u1786", 1}});
  ASSERT_EQ(chho.size(), 15u);
  EXPECT_EQ(chho[0], "\u1786");
  EXPECT_EQ(chho[1], "\u1780");
  EXPECT_EQ(chho[6], "\u1785");
  EXPECT_EQ(chho[7], "\u1787");
  // A letter past the first fifteen, and one the table lists twice, appear once.
  const Strings more = e.starter_suggestions({{"\u17A2", 2}, {"\u1798", 5}});
  EXPECT_EQ(more[0], "\u1798");
  EXPECT_EQ(more[1], "\u17A2");
  EXPECT_EQ(std::count(more.begin(), more.end(), "\u17A2"), 1);
  EXPECT_EQ(more[2], "\u1780");
}

TEST(TokenChars, RomanAndKeycapClasses) {
  for (char32_t c : {U'a', U'z', U'A', U'Z', U'_'}) EXPECT_TRUE(Transliterator::is_roman_letter(c));
  for (char32_t c : {U'0', U'.', U'-', U' ', U'\u1780', U'\u00E9'}) {
    EXPECT_FALSE(Transliterator::is_roman_letter(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'0', U'9', U'!', U'"', U'#', U'*', U'@', U'^', U'~', U'='}) {
    EXPECT_TRUE(Transliterator::is_keycap_token_char(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'+', U',', U'.', U'a', U'_', U' ', U'\u17E1'}) {
    EXPECT_FALSE(Transliterator::is_keycap_token_char(c)) << static_cast<int>(c);
  }
}

TEST(TokenBounds, TokenBeforeTheCursor) {
  struct Case {
    std::string text;
    std::size_t cursor;
    bool skip_one;
    std::size_t start, end;
  };
  const std::vector<Case> cases = {
      {"abc", 3, false, 0, 3},
      {"ab12", 4, false, 2, 4},  // digits are keycap chars, not letters
      {"12ab", 4, false, 2, 4},  // letters stop at digits
      {"ab ", 3, false, 3, 3},   // nothing before the cursor
      {"ab ", 3, true, 0, 3},    // skip the space just typed
      {"x ab", 9, false, 2, 4},  // cursor past the end
      {"", 0, false, 0, 0},
      {"abc", 0, true, 0, 0},
      {"a", 1, true, 0, 1},     // nothing to skip with one char
      {"ab.", 3, false, 2, 3},  // a period is a token alone
      {"ab..", 4, false, 3, 4},
      {"a_b", 3, false, 0, 3},
      {"x!@3", 4, false, 1, 4},
      {"ab!", 2, false, 0, 2},        // chars after the cursor do not count
      {kSok + "ko", 5, false, 3, 5},  // positions are chars, not bytes
      {kSok + " ", 4, true, 4, 4},    // Khmer before the skipped char: no token
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Transliterator::token_bounds(c.text, c.cursor, c.skip_one),
              (Transliterator::TokenBounds{c.start, c.end}))
        << c.text << " cursor " << c.cursor << " skip " << c.skip_one;
  }
}

const std::string kKa = "\u1780";  // ក

TEST(ApplySuggestion, ReplacesTheTokenAndKeepsWhatFollowsTheCursor) {
  struct Case {
    std::string text;
    std::size_t cursor;
    bool skip_one;
    std::string expected;
    std::size_t new_cursor;
  };
  const std::vector<Case> cases = {
      {"ab", 2, false, kKa, 1},
      {"ab", 2, true, kKa, 1},
      {"ab x", 2, false, kKa + " x", 1},
      {"ab x", 3, true, kKa + "x", 1},  // the char after the cursor stays
      {"ab ", 3, true, kKa, 1},
      {"hi ab", 5, false, "hi " + kKa, 4},
      {"ab xy", 3, true, kKa + "xy", 1},
      {kSok + "ab " + kSok, 6, true, kSok + kKa + kSok, 4},
      {"ab ", 3, false, "ab " + kKa, 4},  // no token: inserted at the cursor
      {"", 0, false, kKa, 1},
  };
  for (const Case& c : cases) {
    const auto applied = Transliterator::apply_suggestion(c.text, c.cursor, kKa, c.skip_one);
    EXPECT_EQ(applied.text, c.expected)
        << c.text << " cursor " << c.cursor << " skip " << c.skip_one;
    EXPECT_EQ(applied.cursor, c.new_cursor) << c.text << " cursor " << c.cursor;
  }
}

std::vector<LexiconPack> packs() {
  return {
      LexiconPack{"first", "1", {{"sok", {"A", "C"}}, {"other", {"B"}}}},
      LexiconPack{"second", "1", {{"sok", {"B", "C", "D"}}, {"x", {"A"}}}},
      LexiconPack{"third", "1", {{"sok", {"E", "E", "A"}}}},
  };
}

TEST(LexiconPackExactMatches, NormalisedKeyValuesInPackOrderEachOnce) {
  struct Case {
    std::string input;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"sok", {"A", "C", "B", "D", "E"}},
      {"sok ", {"A", "C", "B", "D", "E"}},   // one trailing space goes
      {"S-o K", {"A", "C", "B", "D", "E"}},  // capitals and punctuation normalise
      {"x", {"A"}},
      {"missing", {}},
      {"", {}},
      {" ", {}},
      {"--", {}},  // empty key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Transliterator::lexicon_pack_exact_matches(c.input, packs()), c.expected) << c.input;
  }
  EXPECT_TRUE(Transliterator::lexicon_pack_exact_matches("sok", {}).empty());
}

TEST(MergeLexiconPacks, FirstHoldingPackThenHistoryThenBytesThenBase) {
  const auto p = packs();
  // B sits under another key of the first pack, so it ranks with that pack;
  // D and E come from later packs only.
  EXPECT_EQ(Transliterator::merge_lexicon_packs("sok", {}, p, Strings{}),
            (Strings{"A", "B", "C", "D", "E"}));
  EXPECT_EQ(Transliterator::merge_lexicon_packs("sok", {{"C", 2}, {"E", 9}}, p, Strings{}),
            (Strings{"C", "A", "B", "D", "E"}));
  // Base suggestions follow, without repeats of pack texts or of themselves.
  EXPECT_EQ(Transliterator::merge_lexicon_packs("x", {}, p, Strings{"Z", "A", "Y", "Z"}),
            (Strings{"A", "Z", "Y"}));
  EXPECT_EQ(Transliterator::merge_lexicon_packs("none", {}, p, Strings{"Z", "Y"}),
            (Strings{"Z", "Y"}));
}

TEST(MergeLexiconPacks, AtMostFifteen) {
  LexiconPack big{"big", "1", {}};
  Strings base;
  for (int i = 0; i < 20; ++i) {
    big.entries["k"].push_back("p" + std::to_string(10 + i));
    base.push_back("b" + std::to_string(10 + i));
  }
  const std::vector<LexiconPack> p = {big};
  EXPECT_EQ(Transliterator::merge_lexicon_packs("k", {}, p, base).size(), 15u);
  const Strings only_base = Transliterator::merge_lexicon_packs("none", {}, p, base);
  EXPECT_EQ(only_base, Strings(base.begin(), base.begin() + 15));
}

TEST(SuggestWithLexiconPacks, PackTextsComeBeforeTheEnginesSuggestions) {
  const auto e = engine();
  const std::vector<LexiconPack> p = {LexiconPack{"mine", "1", {{"sok", {kTov, kSok}}}}};
  const Strings base = e.suggest("sok", {});
  ASSERT_FALSE(base.empty());
  ASSERT_EQ(base.front(), kSok);
  const Strings got = e.suggest_with_lexicon_packs("sok", {}, p);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], kSok < kTov ? kSok : kTov);
  EXPECT_EQ(got[1], kSok < kTov ? kTov : kSok);
  EXPECT_EQ(std::count(got.begin(), got.end(), kSok), 1);
  EXPECT_EQ(e.suggest_with_lexicon_packs("sok", {}, {}), base);
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
