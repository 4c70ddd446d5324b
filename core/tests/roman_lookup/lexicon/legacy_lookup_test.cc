/*
 * Checks how a typed roman string becomes an ordered list of Khmer suggestions. The first tests
 * take the parts alone: the order of candidates, the list that keeps one item per text, character
 * counting and the fixed tables. The fixture then drives suggest_with_limit from end to end,
 * through fixed answers, exact and similar keys, prefix keys and starter letters, to the typed
 * input that closes many of the lists. Models are built from a few rows, in memory or over a
 * written dictionary image. History is handed in with each call, while the model itself remembers
 * earlier lookups.
 */
#include "vanterol/core/roman_lookup/lexicon/legacy_lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "../../../src/roman_lookup/lexicon/text_chars.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::owned_model;
using testing::row;

// Distinct one-character Khmer targets.
std::string khmer(int i) {
  std::string s;
  // The Khmer block starts at U+1780, so i is an offset into it: khmer(0x60) is U+17E0, the digit
  // zero. Each result is one character but three bytes.
  vanterol_support::append_utf8(s, static_cast<char32_t>(0x1780 + i));
  return s;
}

// The expected answer to a single period, in this order. The typed period stands third here, not
// last as typed input does in an ordinary lookup.
const std::vector<std::string> kLonePeriod = {"\u17D4", "\u17D5", ".", "?", "!", "\u2026"};

// Exact candidates compare frequency, target length, roman length and then production order.
// Inexact ones compare both lengths before frequency. A higher frequency wins, and so do shorter
// lengths and a lower order.
TEST(CandidateOrder, ExactFirstThenItsOwnTieBreaks) {
  const CandidateMeta base{.exact = true, .frequency = 5, .target_chars = 3, .roman_chars = 3,
                           .order = 4};
  // Copies base and changes a few fields. Except in the last case, the deciding field is better
  // and a later one worse: frequency 6 must beat 5 although its target has 9 characters against 3,
  // so comparing fields in the wrong order fails.
  auto with = [&](auto change) {
    CandidateMeta m = base;
    change(m);
    return m;
  };
  struct Case {
    const char* name;
    CandidateMeta first, second;
  };
  const std::vector<Case> cases = {
      {"exact before inexact even with less of everything",
       with([](CandidateMeta& m) { m.frequency = 1, m.target_chars = 9, m.order = 9; }),
       with([](CandidateMeta& m) { m.exact = false, m.frequency = 99, m.target_chars = 1; })},
      {"exact: frequency before target length",
       with([](CandidateMeta& m) { m.frequency = 6, m.target_chars = 9; }), base},
      {"exact: target length before roman length",
       with([](CandidateMeta& m) { m.target_chars = 2, m.roman_chars = 9; }), base},
      {"exact: roman length before production",
       with([](CandidateMeta& m) { m.roman_chars = 2, m.order = 9; }), base},
      {"inexact: target length before frequency",
       with([](CandidateMeta& m) { m.exact = false, m.target_chars = 2, m.frequency = 1; }),
       with([](CandidateMeta& m) { m.exact = false; })},
      {"inexact: roman length before frequency",
       with([](CandidateMeta& m) { m.exact = false, m.roman_chars = 2, m.frequency = 1; }),
       with([](CandidateMeta& m) { m.exact = false; })},
      {"inexact: frequency before production",
       with([](CandidateMeta& m) { m.exact = false, m.frequency = 6, m.order = 9; }),
       with([](CandidateMeta& m) { m.exact = false; })},
      {"production last", base, with([](CandidateMeta& m) { m.order = 5; })},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(candidate_comes_first(c.first, c.second)) << c.name;
    EXPECT_FALSE(candidate_comes_first(c.second, c.first)) << c.name;
  }
  // Sorting needs a strict order, in which an item never comes before its equal.
  EXPECT_FALSE(candidate_comes_first(base, base));
}

TEST(PushCandidate, KeepsTheFirstPositionAndTheBestMeta) {
  CandidateList list;
  const CandidateMeta late_inexact{.exact = false, .order = 0};
  const CandidateMeta exact{.exact = true, .order = 1};
  const CandidateMeta exact_later{.exact = true, .order = 2};
  // The caller looks the text up first and passes the result on: null means that it is not listed
  // yet and gets appended, otherwise the listed meta may be replaced. The lookup is repeated for
  // each push because the answer for "a" changes after the first one.
  const auto push = [&](std::string_view text, const CandidateMeta& meta) {
    push_candidate(list, listed_meta(list, text), text, meta);
  };
  push("a", late_inexact);
  push("b", late_inexact);
  // Being exact beats the listed meta although order 1 is later than 0. The item keeps its place
  // at the front of the list; only its meta changes.
  push("a", exact);
  push("a", exact_later);  // not strictly first: ignored
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, "a");
  EXPECT_EQ(list[0].second, exact);
  EXPECT_EQ(list[1].first, "b");
  EXPECT_EQ(list[1].second, late_inexact);
  // The address is compared, so listed_meta must point into the list itself and not at a copy.
  EXPECT_EQ(listed_meta(list, "b"), &list[1].second);
  EXPECT_EQ(listed_meta(list, "c"), nullptr);
}

TEST(TextChars, CountsEveryInvalidByteAsOneCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t chars;
  };
  // The cut letter counts 1 for the whole character before it and 1 for each of its two leftover
  // bytes, 3 in all. The literal "\xE1" "ab" is written in two pieces because a hex escape takes
  // in every hex digit that follows, and a and b are hex digits.
  const std::vector<Case> cases = {
      {"ascii", "sok", 3},
      {"khmer", "\u179F\u17BB\u1781", 3},
      {"mixed", "a\u17D4b\u00E9", 4},
      {"a surrogate form is three bytes", "\xED\xA0\x80", 3},
      {"an overlong form is three bytes", "\xE0\x80\x80", 3},
      {"a cut letter at the end", "\u1780\xE1\x9E", 3},
      {"a lead without continuations", "\xE1" "ab", 3},
      {"four bytes", "\U0001F600x", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_chars::count(c.text), c.chars) << c.name;
  }
}

TEST(FixedTables, KeycapDigitsAgreeWithTheDigitRuleAndStartersHaveTheirDuplicates) {
  EXPECT_EQ(keycap_table().size(), 24u);
  for (char d = '0'; d <= '9'; ++d) {
    // Khmer digits lie in a row from offset 0x60, so '7' must give U+17E7.
    EXPECT_EQ(keycap_result(d), khmer(0x60 + (d - '0'))) << d;
  }
  // A letter has no fixed answer, which is what lets a lone "k" go on to the lookup.
  EXPECT_EQ(keycap_result('k'), std::nullopt);
  EXPECT_THAT(std::vector<std::string>(lone_period_candidates().begin(),
                                       lone_period_candidates().end()),
              ElementsAreArray(kLonePeriod));
  const auto starters = starter_letters();
  EXPECT_EQ(starters.size(), 39u);
  EXPECT_EQ(starters.front().roman, "k");
  EXPECT_EQ(starters.back().khmer, "\u1784\u17C9");
  // Collects spellings in table order, so the expected list also fixes that "or" stands before
  // "a".
  auto romans_of = [&](std::string_view khmer_text) {
    std::vector<std::string_view> out;
    for (const auto& s : starters) {
      if (s.khmer == khmer_text) out.push_back(s.roman);
    }
    return out;
  };
  EXPECT_THAT(romans_of("\u17A2"), ElementsAre("or", "a"));
  // Two rows share this spelling, so typing "n" offers two starter letters.
  EXPECT_EQ(std::count_if(starters.begin(), starters.end(),
                          [](const StarterLetter& s) { return s.roman == "n"; }),
            2);
}

// GoogleTest makes a new fixture object for each test, so history_ starts empty and nothing
// carries over. A test fills it before it calls suggest, which passes it along each time.
class LegacyLookup : public ::testing::Test {
 protected:
  std::vector<std::string> suggest(const LegacyData& data, std::string_view input,
                                   std::size_t limit = 10) {
    return data.suggest_with_limit(input, history_, limit);
  }
  HistoryMap history_;
};

// These answers do not depend on the limit: a period gives its six choices even at 0, and "9071"
// at 1 is still translated digit by digit. One trailing space is dropped first, so "12 " gives two
// digits and no space, and a lone space gives nothing, like empty input.
TEST_F(LegacyLookup, FixedAnswersIgnoreTheLimit) {
  const LegacyData data = owned_model({row("k", khmer(0))});
  struct Case {
    std::string input;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"12 ", 10, {"\u17E1\u17E2"}},
      {"0", 0, {"\u17E0"}},
      {"9071", 1, {"\u17E9\u17E0\u17E7\u17E1"}},
      {".", 1, kLonePeriod},
      {". ", 0, kLonePeriod},
      {"~", 10, {")"}},
      {"!", 10, {"!"}},
      {"@", 0, {"\u17D7"}},
      {"\"", 10, {"\u17D7"}},
      {"=", 10, {"\u17CC"}},
      {"~ ", 10, {")"}},
      {"", 10, {}},
      {" ", 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggest(data, c.input, c.limit), c.expected) << "'" << c.input << "'";
  }
}

TEST_F(LegacyLookup, LoneLetterGoesThroughTheLookup) {
  const LegacyData data = owned_model({row("k", khmer(0x40))});
  // The starter letter, the lexicon target, then the input itself.
  EXPECT_THAT(suggest(data, "k"), ElementsAre("\u1780", khmer(0x40), "k"));
}

// If all trailing spaces were removed, the second call would land on "ka" and put khmer(1) first,
// and the row "ka " could not be reached by its own key.
TEST_F(LegacyLookup, OnlyOneTrailingSpaceIsRemoved) {
  const LegacyData data = owned_model({row("ka", khmer(1)), row("ka ", khmer(2))});
  EXPECT_EQ(suggest(data, "ka ").front(), khmer(1));
  EXPECT_EQ(suggest(data, "ka  ").front(), khmer(2));  // the key is "ka "
  EXPECT_THAT(suggest(data, "ka  "), Not(Contains("ka ")));  // a space blocks pass-through
}

TEST_F(LegacyLookup, BothStarterLettersForNOrderedByFrequencyThenProduction) {
  const std::string na = "\u178E";
  const std::string no = "\u1793";
  {
    // Neither letter is a target in this model, so both starters rank equal and the order of the
    // table decides.
    const LegacyData data = owned_model({row("xyz", khmer(5))});
    EXPECT_THAT(suggest(data, "n"), ElementsAre(na, no, "n"));
  }
  {
    // A lexicon frequency lifts the second starter above the first.
    const LegacyData data = owned_model({row("nou", no, 5)});
    const auto found = suggest(data, "n");
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], no);
    EXPECT_EQ(found[1], na);
  }
}

TEST_F(LegacyLookup, ExactKeysComeBeforeSimilarOnes) {
  const LegacyData data = owned_model({
      row("kat", khmer(3), 50),          // similar, frequent, short target
      row("Ka", khmer(1) + khmer(2), 1),  // exact through normalisation
      row("ka", khmer(4), 2),  // same normalised key: the index keeps only "Ka"
  });
  // The target under "Ka" has two characters and frequency 1, the one under "kat" one character
  // and frequency 50. Exactness is compared before either, so the first still leads.
  EXPECT_THAT(suggest(data, "ka"), ElementsAre(khmer(1) + khmer(2), khmer(3), "ka"));
}

// A history count outranks both exactness and frequency: khmer(2) leads with 2, then comes the
// target of the merely similar "kat" with 1, and khmer(1) follows in spite of its frequency of
// 100. The typed input stays last.
TEST_F(LegacyLookup, HistoryComesFirst) {
  const LegacyData data = owned_model({row("ka", khmer(1), 100), row("ka", khmer(2)),
                                       row("kat", khmer(3) + khmer(3))});
  history_[khmer(3) + khmer(3)] = 1;
  history_[khmer(2)] = 2;
  EXPECT_THAT(suggest(data, "ka"),
              ElementsAre(khmer(2), khmer(3) + khmer(3), khmer(1), "ka"));
}

// The model remembers recent lookups; what it remembers must not carry the
// history, the typed form or the limit of the call that filled it.
TEST_F(LegacyLookup, RememberedLookupsAnswerLikeAFreshModel) {
  const std::vector<Entry> rows = {row("ka", khmer(1), 100), row("ka", khmer(2)),
                                   row("kat", khmer(3) + khmer(3)), row("kak", khmer(4))};
  const LegacyData warm = owned_model(rows);
  HistoryMap none;
  HistoryMap some{{khmer(2), 2}, {khmer(4), 1}};
  struct Call {
    std::string input;
    // Points at one of the two maps above and owns nothing; its address also tells the failure
    // message which map was used.
    const HistoryMap* history;
    std::size_t limit;
  };
  const std::vector<Call> calls = {
      {"ka", &none, 10}, {"ka", &some, 10}, {"KA", &none, 10}, {"ka ", &some, 10},
      {"ka", &none, 2},  {"ka", &some, 2},  {"ka", &none, 10},
  };
  // One warm model answers all calls in turn, while each is compared with a newly built one, so
  // the order of the calls matters. The last call asks for 10 after two calls with limit 2: had a
  // list cut to 2 been remembered, it would come out short.
  for (const Call& c : calls) {
    const LegacyData fresh = owned_model(rows);
    EXPECT_EQ(warm.suggest_with_limit(c.input, *c.history, c.limit),
              fresh.suggest_with_limit(c.input, *c.history, c.limit))
        << "'" << c.input << "' limit " << c.limit << (c.history == &some ? " with history" : "");
  }
  // A copy of a model answers for itself, not from the original's memory.
  LegacyData copy = warm;
  // With an index over no keys and no prefix lists, the copy has nothing that leads from "ka" to a
  // row. Any Khmer target in its answer would come from lookups remembered by warm.
  copy.search_index = search_index::SearchIndex::build(std::span<const std::string>{}, 1, 2, 3);
  copy.prefix_romans.clear();
  EXPECT_THAT(copy.suggest_with_limit("ka", none, 10), ElementsAre("ka"));
}

// The typed text is added at the end if it consists of ASCII letters, digits and underscores; an
// inner space, a hyphen or a Khmer letter keeps it out. It counts towards the limit, so "bong "
// with limit 5 gives at most five items, the last being "bong".
TEST_F(LegacyLookup, PassThroughOfPlainAsciiInput) {
  std::vector<Entry> rows;
  // Thirty targets under one key are more than any limit in the cases below, so a full list must
  // still leave room for the typed input.
  for (int i = 0; i < 30; ++i) rows.push_back(row("bong", khmer(i)));
  rows.push_back(row("bong", "bong"));
  const LegacyData data = owned_model(rows);
  struct Case {
    std::string input;
    std::size_t limit;
    bool passes;
    // The form expected at the end: capitals are kept and one trailing space is gone.
    std::string typed;
  };
  const std::vector<Case> cases = {
      {"bong", 20, true, "bong"}, {"Bong", 20, true, "Bong"}, {"bong ", 5, true, "bong"},
      {"b_1", 3, true, "b_1"},    {"bo ng", 20, false, ""},   {"bo-ng", 20, false, ""},
      {"bo\u1780", 20, false, ""},
  };
  for (const Case& c : cases) {
    const auto found = suggest(data, c.input, c.limit);
    EXPECT_LE(found.size(), c.limit) << c.input;
    if (c.passes) {
      ASSERT_FALSE(found.empty()) << c.input;
      EXPECT_EQ(found.back(), c.typed) << c.input;
      EXPECT_EQ(std::count(found.begin(), found.end(), c.typed), 1) << c.input;
    } else if (!found.empty()) {
      EXPECT_NE(found.back(), c.input) << c.input;
    }
  }
  EXPECT_THAT(suggest(data, "bong", 0), IsEmpty());
  // "bong" as a lexicon target shows once, last, even when it ranks early.
  const auto found = suggest(data, "bong", 40);
  // Thirty Khmer targets and one "bong": the lexicon target and the typed input share a single
  // place, so there are 31 items and not 32.
  EXPECT_EQ(found.size(), 31u);
  EXPECT_EQ(found.back(), "bong");
}

TEST_F(LegacyLookup, StopsExpandingAtTheLimit) {
  // Two targets under the exact key, one under each similar key: with limit
  // 3 only one similar key is expanded.
  const LegacyData data = owned_model({row("\u00E9", khmer(1)), row("\u00E9", khmer(2)),
                                       row("\u00E9a", khmer(3)), row("\u00E9b", khmer(4), 99)});
  // The prefix keys come in byte order, so only "\u00E9a" is expanded,
  // though the target of "\u00E9b" has the higher frequency and would rank
  // first.
  const auto found = suggest(data, "\u00E9", 3);
  // The key is not ASCII, so the typed input is not added and all three places go to targets.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], khmer(1));
  EXPECT_EQ(found[1], khmer(2));
  EXPECT_EQ(found[2], khmer(3));
  // With room for all, the higher frequency ranks first among equals.
  EXPECT_THAT(suggest(data, "\u00E9", 4), ElementsAre(khmer(1), khmer(2), khmer(4), khmer(3)));
  // Unlike the fixed answers, a lookup gives an empty list for a limit of 0.
  EXPECT_EQ(suggest(data, "\u00E9", 0), std::vector<std::string>{});
}

TEST_F(LegacyLookup, AtMostTwentyRomanKeys) {
  std::vector<Entry> rows;
  // The first 26 keys are "kata" to "katz". Then the letters start over, and the added "x" keeps
  // the keys distinct: row 26 is "katax".
  for (int i = 0; i < 30; ++i) rows.push_back(row("kat" + std::string(1, 'a' + i % 26) +
                                                  (i >= 26 ? "x" : ""),
                                                  khmer(i)));
  const LegacyData data = owned_model(rows);
  const auto found = suggest(data, "kat", 100);
  // The limit of 100 cannot be what shortens the list: thirty keys begin with "kat", twenty of
  // them are expanded, and the input makes 21.
  EXPECT_EQ(found.size(), 21u);  // one target per key, then the input
  EXPECT_EQ(found.back(), "kat");
}

TEST_F(LegacyLookup, PrefixKeysWhenTheSearchFindsNothing) {
  // Too different for the fuzzy search (similarity 0.2), but they begin
  // with the key; "yabcd" does not.
  const LegacyData data = owned_model(
      {row("xabce", khmer(2)), row("xabcd", khmer(1)), row("yabcd", khmer(3))});
  // A precondition: if the fuzzy search found a key, the prefix lists would not be what is tested
  // here.
  EXPECT_THAT(data.search_index.search("x"), IsEmpty());
  // khmer(1) comes first although its row is second, because prefix keys are taken in byte order
  // and "xabcd" precedes "xabce".
  EXPECT_THAT(suggest(data, "x"), ElementsAre(khmer(1), khmer(2), "x"));
  EXPECT_THAT(suggest(data, "q"), ElementsAre("q"));  // nothing filed under "q"
}

TEST_F(LegacyLookup, StarterLettersForKeysOfUpToThreeCharacters) {
  // No word of the lexicon is spelt like these keys.
  const LegacyData data = owned_model({row("sabay", khmer(40))});
  struct Case {
    std::string key;
    std::string starter;
  };
  const Case cases[] = {{"k", "\u1780"},       {"kh", "\u1781"},
                        {"chh", "\u1786"},     {"ngg", "\u1784\u17C9"},
                        {"av", "\u17A2\u17B6\u179C"}};
  // Only the front is compared, since other items such as the typed key may follow. A starter need
  // not be a single letter: the one for "ngg" has two characters and the one for "av" three.
  for (const Case& c : cases) {
    const auto found = suggest(data, c.key);
    ASSERT_FALSE(found.empty()) << c.key;
    EXPECT_EQ(found.front(), c.starter) << c.key;
  }
}

TEST_F(LegacyLookup, PrefixKeysOfALongKeyBeginWithTheWholeKey) {
  // Both long keys are filed under "xab", too long for the fuzzy search to
  // find from "xabc"; only the one that begins with "xabc" is offered.
  const std::vector<Entry> rows = {row("xabcqqqqqqqqqqqq", khmer(1)),
                                   row("xabzqqqqqqqqqqqq", khmer(2))};
  auto written = write_dictionary_image(rows, CorpusStats{});
  ASSERT_TRUE(written) << written.error().message();
  // Hands over a pointer into written and its size; written is declared before the view and so is
  // destroyed after it.
  auto view = DictionaryImageView::from_image({written->data(), written->size()});
  ASSERT_TRUE(view);
  const LegacyData imaged = testing::image_model(rows, *view);
  const LegacyData owned = owned_model(rows);
  // Both modes must give the same answer. The search has to come back empty first, or the lookup
  // would not depend on the prefix keys.
  for (const LegacyData* data : {&imaged, &owned}) {
    ASSERT_THAT(data->search_index.search("xabc"), IsEmpty());
    EXPECT_THAT(suggest(*data, "xabc"), ElementsAre(khmer(1), "xabc"));
  }
}

TEST_F(LegacyLookup, PrefixFallbackOverEveryRomanKeyInBothModes) {
  // The image files prefixes of its stripped keys (letters and digits only),
  // so "k’" and "-" are not filed there and the lookup walks the roman
  // keys; in memory they are filed. Both find the same keys in byte order:
  // capital K, small k, then the Kelvin sign, which lower-cases to "k".
  const std::vector<Entry> rows = {
      row("kabcdefghi", khmer(4)), row("\u212A\u2019cdefghij", khmer(3)),
      row("k\u2019bcdefghi", khmer(2)), row("K\u2019abcdefgh", khmer(1)),
      row("-abcd", khmer(6)), row("ma", khmer(5)),
  };
  auto written = write_dictionary_image(rows, CorpusStats{});
  ASSERT_TRUE(written) << written.error().message();
  auto view = DictionaryImageView::from_image({written->data(), written->size()});
  ASSERT_TRUE(view);
  const LegacyData imaged = testing::image_model(rows, *view);
  const LegacyData owned = owned_model(rows);
  struct Case {
    std::string input;
    std::vector<std::string> expected;
  };
  // Row order would give another result: the bytes decide, with K at 0x4B, k at 0x6B and the
  // Kelvin sign starting with 0xE2. khmer(4) is missing because its key has no U+2019 after the k,
  // and no key begins with U+2019 alone. None of the inputs is made of ASCII letters, digits or
  // underscores, so the typed text is not added.
  const std::vector<Case> cases = {
      {"k\u2019", {khmer(1), khmer(2), khmer(3)}},
      {"-", {khmer(6)}},
      {"\u2019", {}},
  };
  for (const Case& c : cases) {
    // With nothing from the fuzzy search, the targets expected from the image model can come only
    // from keys that begin with the input.
    EXPECT_THAT(imaged.search_index.search(c.input), IsEmpty()) << c.input;
    EXPECT_EQ(suggest(imaged, c.input), c.expected) << c.input;
    EXPECT_EQ(suggest(owned, c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
