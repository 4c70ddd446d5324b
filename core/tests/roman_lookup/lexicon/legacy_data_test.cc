/*
 * Checks how rows of roman key, target and frequency, together with corpus and next-word
 * statistics, become the in-memory lookup tables. The first tests call single building steps:
 * target frequencies, ordering, lookup maps, grams and boundary tags. The later ones run the whole
 * builder and inspect the finished LegacyData. Data goes from rows into maps, then through
 * frequency ordering into the ranked lexicon and the search index, and one test fixes that order
 * by its stage labels. The last two tests also pass a dictionary image, with which the maps and
 * the ranked lexicon stay empty.
 */
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "roman_lookup/dict/image_test_support.h"
#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/core/roman_lookup/lexicon/ranked_lexicon.h"

namespace vanterol_core::roman_lookup {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::owned_model;
using testing::row;
using testing::sorted_keys;

// Khmer words used as targets.
constexpr std::string_view kKa = "\u1780";                 // 1 character
constexpr std::string_view kKhnhom = "\u1781\u17D2\u1789\u17BB\u17C6";  // 5 characters
constexpr std::string_view kTov = "\u1791\u17C5";
constexpr std::string_view kPhteah = "\u1795\u17D2\u1791\u17C7";

// Fills just the two count maps that the frequency rules read. The other statistics, such as
// dominant tags, keep their defaults, so a test that needs them sets them afterwards.
CorpusStats corpus_with(StringCountMap surface, StringCountMap words = {}) {
  CorpusStats stats;
  stats.surface_unigrams = std::move(surface);
  stats.word_unigrams = std::move(words);
  return stats;
}

// Reads through find, so a missing key gives 0 and the map is not changed. A missing key and a
// stored 0 look the same here.
std::uint32_t count_of(const StringCountMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// The order of a and b matters: "one two" and "two one" are separate counts.
std::uint32_t pair_count_of(const PairCountMap& map, std::string_view a, std::string_view b) {
  const auto it = map.find(StringViewPair{a, b});
  return it == map.end() ? 0 : it->second;
}

// Frequencies come out in entry order, which follows the rows with the empty-key ones left out.
std::vector<std::uint32_t> entry_frequencies(const LegacyData& data) {
  std::vector<std::uint32_t> out;
  for (const auto& e : data.ranked_lexicon.entries) out.push_back(e.frequency);
  return out;
}

// The corpus contributes its surface count if it has one and its word count otherwise; the result
// is the largest of 1, the row frequencies and that count. With row 0, surface 3 and word count
// 400 the answer is therefore 3, not 400.
TEST(TargetFrequency, RowValueIsTheLargerOfRowAndCorpusCountAtLeastOne) {
  struct Case {
    const char* name;
    std::vector<Entry> rows;
    CorpusStats corpus;
    // False passes a null pointer even when the case holds counts, so a row of 2 beside a corpus
    // count of 50 must still give 2.
    bool with_corpus;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"largest row wins", {row("a", kKa, 5), row("b", kKa, 9)}, {}, false, 9},
      {"zero frequency becomes one", {row("a", kKa, 0)}, {}, false, 1},
      {"corpus ignored without stats", {row("a", kKa, 2)}, corpus_with({{std::string(kKa), 50}}),
       false, 2},
      {"surface count above row", {row("a", kKa, 2)}, corpus_with({{std::string(kKa), 50}}), true,
       50},
      {"surface wins over a larger word count", {row("a", kKa, 0)},
       corpus_with({{std::string(kKa), 3}}, {{std::string(kKa), 400}}), true, 3},
      {"word count when no surface count", {row("a", kKa, 1)},
       corpus_with({}, {{std::string(kKa), 400}}), true, 400},
      {"zero corpus count and zero row", {row("a", kKa, 0)}, corpus_with({{std::string(kKa), 0}}),
       true, 1},
  };
  for (const Case& c : cases) {
    const auto map = target_frequency_map(c.rows, c.with_corpus ? &c.corpus : nullptr);
    EXPECT_EQ(count_of(map, kKa), c.expected) << c.name;
    // Both rows of the first case have the same target, so they must fold into one map entry.
    EXPECT_EQ(map.size(), 1u) << c.name;
  }
}

TEST(FrequencyOrder, DescendingFrequencyAbsentCountsOneTiesByBytes) {
  const StringCountMap frequency{{"hi", 7}, {"mid", 3}, {"one", 1}, {"zero", 0}};
  // Nine texts go in and nine come out: "mid" is given twice and stays twice, as sorting must not
  // drop repeats.
  std::vector<std::string> texts{"zz", "zero", "mid", "b", "one", "hi", "ba", "a", "mid"};
  sort_by_frequency(texts, frequency);
  // "zz", "b", "ba" and "a" are absent and count 1 like "one"; a shorter text
  // precedes one it begins; "zero" counts 0 and goes last.
  EXPECT_THAT(texts, ElementsAre("hi", "mid", "mid", "a", "b", "ba", "one", "zz", "zero"));
}

// Compares two ways of filing the same rows. roman_targets keeps the spelling of the row, so "Tov"
// and "tov" have separate lists, while normalized_targets merges them under "tov" with one item
// per row: kTov from the first, third and fifth rows and kKa from the second.
TEST(BuildLookupMaps, FilesEveryRowUnderRomanNormalisedKeyAndTarget) {
  const std::vector<Entry> rows = {
      row("Tov", kTov, 3),    row("tov", kKa, 8),  row("tov", kTov, 3),
      row("khnhom", kKhnhom), row("Tov", kTov, 3),  // repeated row is listed twice
  };
  const LegacyLookupMaps maps = LegacyData::build_lookup_maps(rows);

  EXPECT_THAT(maps.roman_keys, ElementsAre("Tov", "tov", "tov", "khnhom", "Tov"));
  EXPECT_THAT(maps.roman_targets.at("Tov"), ElementsAre(kTov, kTov));
  EXPECT_THAT(maps.roman_targets.at("tov"), ElementsAre(kKa, kTov));
  // Frequency order under the row-only frequencies: kKa 8 before kTov 3.
  EXPECT_THAT(maps.normalized_targets.at("tov"), ElementsAre(kKa, kTov, kTov, kTov));
  // The capital T must not survive as a key of this map, because a second list under "Tov" would
  // split the targets of one normalised key.
  EXPECT_EQ(maps.normalized_targets.count("Tov"), 0u);
  // Target to normalised keys stays in row order.
  EXPECT_THAT(maps.target_romans.at(std::string(kTov)), ElementsAre("tov", "tov", "tov"));
  EXPECT_EQ(count_of(maps.target_frequency, kKa), 8u);
  // Three rows of 3 still give 3: repeated rows take the largest frequency and are not added up.
  EXPECT_EQ(count_of(maps.target_frequency, kTov), 3u);
  // The repeated "Tov" row gives one pair, since the map holds one normalised form for each
  // distinct spelling.
  EXPECT_THAT(maps.normalized_by_roman,
              UnorderedElementsAre(Pair("Tov", "tov"), Pair("tov", "tov"),
                                   Pair("khnhom", "khnhom")));
}

// Prefixes are cut from the normalised key, but the listed values are the original spellings: "KH"
// is filed under "k" and "kh" and keeps its capitals. It comes before "kh" because the byte of K
// (0x4B) is below that of k (0x6B). The second "kha" row adds nothing to the lists.
TEST(BuildLookupMaps, PrefixListsHoldDistinctRomanKeysShortestFirstThenByBytes) {
  const std::vector<Entry> rows = {
      row("kha", kKa), row("KH", kKa), row("k", kKa), row("kh", kKa),
      row("kha", kTov), row("x", kKa), row("", kKa),
  };
  const LegacyLookupMaps maps = LegacyData::build_lookup_maps(rows);
  EXPECT_THAT(maps.prefix_romans.at("k"), ElementsAre("k", "KH", "kh", "kha"));
  EXPECT_THAT(maps.prefix_romans.at("kh"), ElementsAre("KH", "kh", "kha"));
  EXPECT_THAT(maps.prefix_romans.at("kha"), ElementsAre("kha"));
  // A one-character key files one prefix; the empty key files none.
  EXPECT_THAT(sorted_keys(maps.prefix_romans), ElementsAre("k", "kh", "kha", "x"));
}

// Three prefixes come from four characters, so a prefix is at most three characters long. The word
// has 6 bytes, and cutting it by bytes would split the first letter and give keys that are not
// valid UTF-8.
TEST(BuildLookupMaps, PrefixesCountCharactersNotBytes) {
  const std::vector<Entry> rows = {row("\u00E9t\u00E9s", kKa)};  // "étés"
  const LegacyLookupMaps maps = LegacyData::build_lookup_maps(rows);
  EXPECT_THAT(sorted_keys(maps.prefix_romans),
              ElementsAre("\u00E9", "\u00E9t", "\u00E9t\u00E9"));
}

// The key list has one item per row, with repeats and the empty key included, so the position of a
// key equals the index of its row.
TEST(RomanKeysOnly, ListsEveryRowAndLeavesTheMapsEmpty) {
  const std::vector<Entry> rows = {row("a", kKa), row("a", kKa), row("", kTov)};
  const LegacyLookupMaps maps = LegacyLookupMaps::roman_keys_only(rows);
  EXPECT_THAT(maps.roman_keys, ElementsAre("a", "a", ""));
  EXPECT_THAT(maps.roman_targets, IsEmpty());
  EXPECT_THAT(maps.normalized_targets, IsEmpty());
  EXPECT_THAT(maps.target_romans, IsEmpty());
  EXPECT_THAT(maps.target_frequency, IsEmpty());
  EXPECT_THAT(maps.normalized_by_roman, IsEmpty());
  EXPECT_THAT(maps.prefix_romans, IsEmpty());
}

// Only the keys of the follower map are measured: "<s>" gives 3, kKhnhom raises that to 5, and the
// 21 characters of the last context change nothing. With no followers at all the result is 0.
TEST(MaxNextWordContextChars, LongestPreviousWordWithFollowersInCharacters) {
  NextWordStats next;
  EXPECT_EQ(max_next_word_context_chars(next), 0u);
  next.followers["<s>"] = {{"a", 1}};
  next.followers[std::string(kKhnhom)] = {{"b", 1}};  // 5 characters, 15 bytes
  next.context_counts["a much longer context"] = 4;    // no followers: not counted
  EXPECT_EQ(max_next_word_context_chars(next), 5u);
}

// A window of two characters moves one character at a time: "abab" gives "ab", "ba", "ab", so id 2
// is posted twice under "ab". Ids are appended in call order, so pushing entries by rising id
// keeps each list sorted.
TEST(PushGrams, OneIdPerOccurrenceOfEachTwoCharacterGram) {
  EntryIdListMap grams;
  push_grams(grams, "a", 0);  // too short
  push_grams(grams, "", 0);
  EXPECT_THAT(grams, IsEmpty());
  push_grams(grams, "ab", 1);
  push_grams(grams, "abab", 2);
  // The last gram of this text is two characters but four bytes, so a window of bytes would have
  // cut the Khmer letter apart.
  push_grams(grams, "sk:\u1780", 3);
  EXPECT_THAT(grams.at("ab"), ElementsAre(1, 2, 2));
  EXPECT_THAT(grams.at("ba"), ElementsAre(2));
  EXPECT_THAT(grams.at("sk"), ElementsAre(3));
  EXPECT_THAT(grams.at("k:"), ElementsAre(3));
  EXPECT_THAT(grams.at(":\u1780"), ElementsAre(3));
  EXPECT_EQ(grams.size(), 5u);
}

// The first and the last word are looked up separately, and an untagged word gives no tag instead
// of borrowing one from its neighbour: "one two" ends in "two", which has none. A single word
// serves as both ends, and a target without words has neither tag.
TEST(BoundaryTags, DominantTagsOfFirstAndLastWords) {
  CorpusStats stats;
  stats.dominant_tags["one"] = {"NN", 4};
  stats.dominant_tags["three"] = {"VB", 2};
  using Tags = std::pair<std::optional<std::string>, std::optional<std::string>>;
  struct Case {
    std::string target;
    Tags expected;
  };
  // Leading, doubled and trailing separators must not yield empty words. The fourth case starts
  // with U+3000 and ends with a newline, yet its last word is "three" and its tag VB.
  const std::vector<Case> cases = {
      {"one", {"NN", "NN"}},
      {"one two", {"NN", std::nullopt}},
      {"one two three", {"NN", "VB"}},
      {"\u3000two\u00A0\u00A0three\n", {std::nullopt, "VB"}},  // any White_Space separates
      {"", {std::nullopt, std::nullopt}},
      {" \t ", {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boundary_tags_for_target(c.target, stats), c.expected) << c.target;
  }
}

// The next-word statistics and the context length do not depend on the rows, so with no rows the
// statistics are kept and "abcd" still gives a length of 4.
TEST(LegacyDataBuilder, EmptyRowsGiveEmptyTablesButKeepNextWordStats) {
  NextWordStats next;
  next.followers["abcd"] = {{"x", 2}};
  next.context_counts["abcd"] = 2;
  const LegacyData data = owned_model({}, {}, next);
  EXPECT_THAT(data.entries, IsEmpty());
  EXPECT_THAT(data.roman_targets, IsEmpty());
  EXPECT_THAT(data.prefix_romans, IsEmpty());
  EXPECT_THAT(data.target_frequency, IsEmpty());
  EXPECT_EQ(data.ranked_lexicon, RankedLexicon{});
  EXPECT_THAT(data.search_index.search("abcd"), IsEmpty());
  EXPECT_EQ(data.next_word_stats, next);
  EXPECT_EQ(data.max_next_word_context_chars, 4u);
  EXPECT_FALSE(data.is_image_mode());
}

// Two notions of frequency live side by side. target_frequency takes the largest value over all
// rows of a target, here 9. A ranked entry takes the value of the first row with the same target
// and language: with both rows in "km" the second entry gets 5 instead of its own 9, while as "en"
// it is the first of its kind and keeps 9.
TEST(LegacyDataBuilder, EntryFrequencyComesFromTheFirstRowOfTargetAndLanguage) {
  struct Case {
    const char* second_lang;
    std::vector<std::uint32_t> expected_entries;
  };
  for (const Case& c : {Case{"km", {5, 5}}, Case{"en", {5, 9}}}) {
    const LegacyData data = owned_model({row("ta", kTov, 5), row("tov", kTov, 9, c.second_lang)});
    EXPECT_EQ(count_of(data.target_frequency, kTov), 9u) << c.second_lang;
    EXPECT_THAT(entry_frequencies(data), ::testing::ElementsAreArray(c.expected_entries))
        << c.second_lang;
  }
}

// The three targets take three branches: kKa has a surface count, kTov has only a word count, 70,
// which beats its row value of 2, and kPhteah has no count, so its 0 is raised to 1. The ranked
// entries must follow the same rule as the target map.
TEST(LegacyDataBuilder, CorpusCountsRaiseBothFrequencyNotions) {
  CorpusStats corpus = corpus_with({{std::string(kKa), 30}}, {{std::string(kKa), 900},
                                                              {std::string(kTov), 70}});
  const LegacyData data =
      owned_model({row("ka", kKa, 0), row("tov", kTov, 2), row("x", kPhteah, 0)}, corpus);
  EXPECT_EQ(count_of(data.target_frequency, kKa), 30u);  // surface beats the larger word count
  EXPECT_EQ(count_of(data.target_frequency, kTov), 70u);
  EXPECT_EQ(count_of(data.target_frequency, kPhteah), 1u);
  EXPECT_THAT(entry_frequencies(data), ElementsAre(30, 70, 1));
  // The corpus counts move into the ranked lexicon unchanged.
  EXPECT_EQ(data.ranked_lexicon.corpus_surface_unigrams, corpus.surface_unigrams);
  EXPECT_EQ(data.ranked_lexicon.corpus_word_unigrams, corpus.word_unigrams);
}

// kTov rises from 1 to 40 and passes kKa at 10, in the list by spelling as well as in the list by
// normalised key. The lists can therefore be sorted only once the corpus counts have been applied.
TEST(LegacyDataBuilder, ListsAreInFrequencyOrderWithCorpusCounts) {
  // Row frequencies alone would put kKa first; the corpus turns it round.
  CorpusStats corpus = corpus_with({{std::string(kTov), 40}});
  const LegacyData data = owned_model({row("ka", kKa, 10), row("ka", kTov, 1)}, corpus);
  EXPECT_THAT(data.roman_targets.at("ka"), ElementsAre(kTov, kKa));
  EXPECT_THAT(data.normalized_targets.at("ka"), ElementsAre(kTov, kKa));
}

// Follows a single row into the tables of the ranked lexicon. Its target is two words, so the
// first tag must come from kKhnhom and the last from kTov.
TEST(LegacyDataBuilder, RankedEntriesCarryKeysAliasesAndTags) {
  CorpusStats corpus;
  corpus.dominant_tags[std::string(kKhnhom)] = {"PRO", 10};
  corpus.dominant_tags[std::string(kTov)] = {"VB", 8};
  const LegacyData data = owned_model(
      {row("Chhnam", std::string(kKhnhom) + " " + std::string(kTov), 4, "km")}, corpus);
  ASSERT_EQ(data.ranked_lexicon.entries.size(), 1u);
  const RankedLexiconEntry& e = data.ranked_lexicon.entries[0];
  EXPECT_EQ(e.canonical_roman, "Chhnam");
  EXPECT_EQ(e.normalized_key, "chhnam");
  // The normalised key is not listed among its own aliases. The item marked "sk:" is the skeleton
  // without vowels, which is why it holds the gram "nm" and not "am".
  EXPECT_THAT(e.alias_keys, ElementsAre("chnam", "cnam", "jhnam", "jnam", "sk:cnm"));
  EXPECT_EQ(e.frequency, 4u);
  EXPECT_EQ(e.frequency_lang, "km");
  EXPECT_THAT(e.first_tag, Optional(std::string("PRO")));
  EXPECT_THAT(e.last_tag, Optional(std::string("VB")));

  const RankedLexicon& lex = data.ranked_lexicon;
  // The stored number is an entry id, the position in the entries vector. The alias and gram
  // tables refer to entries in the same way.
  EXPECT_THAT(lex.exact_keys.at("chhnam"), ElementsAre(0));
  EXPECT_EQ(lex.exact_keys.size(), 1u);
  // Each of the five aliases must lead to entry 0; with the size check that follows, this shows
  // that the alias table holds no further keys.
  for (const auto& alias : e.alias_keys) EXPECT_THAT(lex.alias_keys.at(alias), ElementsAre(0));
  EXPECT_EQ(lex.alias_keys.size(), e.alias_keys.size());
  // Grams of the aliases and of the key, one posting per occurrence: "nm"
  // only from the skeleton, "am" from all five romanised keys.
  EXPECT_THAT(lex.gram_keys.at("nm"), ElementsAre(0));
  EXPECT_EQ(lex.gram_keys.at("am").size(), 5u);
  // Only "chhnam" itself has the doubled h; each alias has at most one h left.
  EXPECT_EQ(lex.gram_keys.at("hh").size(), 1u);
}

TEST(LegacyDataBuilder, ShortKeysAndRepeatedGrams) {
  const LegacyData data = owned_model({row("k", kKa), row("ab", kTov), row("abab", kPhteah)});
  // "k": one prefix, no gram of its own (its variant list is just "k").
  EXPECT_THAT(data.prefix_romans.at("k"), ElementsAre("k"));
  // "ab": prefixes "a" and "ab" and exactly the gram "ab" from entry 1.
  EXPECT_THAT(data.prefix_romans.at("a"), ElementsAre("ab", "abab"));
  EXPECT_THAT(data.prefix_romans.at("ab"), ElementsAre("ab", "abab"));
  EXPECT_EQ(std::count(data.ranked_lexicon.gram_keys.at("ab").begin(),
                       data.ranked_lexicon.gram_keys.at("ab").end(), 1u),
            1);
  // "abab" lists entry 2 under "ab" for each occurrence in the key and in
  // each alias that still holds it.
  const auto& ab = data.ranked_lexicon.gram_keys.at("ab");
  // The two postings are the two occurrences in the key "abab", at characters 0 and 2, so no alias
  // adds another one here.
  EXPECT_EQ(std::count(ab.begin(), ab.end(), 2u), 2);
  // "k" gets grams only through its skeleton alias "sk:k".
  std::vector<std::string> grams_of_k;
  // The table leads from gram to entries and not back, so finding the grams of one entry means
  // walking all of it.
  for (const auto& [gram, ids] : data.ranked_lexicon.gram_keys) {
    if (std::count(ids.begin(), ids.end(), 0u) != 0) grams_of_k.push_back(gram);
  }
  EXPECT_THAT(grams_of_k, UnorderedElementsAre("sk", "k:", ":k"));
}

// The row with the empty key is passed over when entries are made, so the second row gets id 0,
// and an entry id must not be used as a row index. Its target is still filed under the empty key,
// and its words still enter the word and pair counts.
TEST(LegacyDataBuilder, EmptyRomanKeyHasNoRankedEntryButCountsEverywhereElse) {
  const LegacyData data = owned_model({row("", "w1 w2"), row("ka", kKa)});
  ASSERT_EQ(data.ranked_lexicon.entries.size(), 1u);
  EXPECT_EQ(data.ranked_lexicon.entries[0].canonical_roman, "ka");
  EXPECT_THAT(data.ranked_lexicon.exact_keys.at("ka"), ElementsAre(0));  // ids stay dense
  EXPECT_THAT(data.roman_targets.at(""), ElementsAre("w1 w2"));
  EXPECT_EQ(count_of(data.ranked_lexicon.word_unigrams, "w1"), 1u);
  EXPECT_EQ(pair_count_of(data.ranked_lexicon.word_bigrams, "w1", "w2"), 1u);
}

// Counting goes by row and not by distinct target, so "one" gets 2 from the repeated target and 1
// from the last row. Pairs are direct neighbours in order: "one" and "three" form none, and the
// total of three keys shows that no pair spans two rows.
TEST(LegacyDataBuilder, LexiconWordCountsCountEveryRow) {
  const LegacyData data = owned_model({
      row("a", "one two three"),
      row("b", "one two three"),
      row("c", "two\u00A0one"),
  });
  const RankedLexicon& lex = data.ranked_lexicon;
  EXPECT_EQ(count_of(lex.word_unigrams, "one"), 3u);
  EXPECT_EQ(count_of(lex.word_unigrams, "three"), 2u);
  EXPECT_EQ(pair_count_of(lex.word_bigrams, "one", "two"), 2u);
  EXPECT_EQ(pair_count_of(lex.word_bigrams, "two", "three"), 2u);
  EXPECT_EQ(pair_count_of(lex.word_bigrams, "two", "one"), 1u);
  EXPECT_EQ(pair_count_of(lex.word_bigrams, "one", "three"), 0u);
  EXPECT_EQ(lex.word_bigrams.size(), 3u);
}

// The query is in lower case, but the index answers with the spelling of the row, which is the
// form that roman_targets uses as its key.
TEST(LegacyDataBuilder, SearchIndexCoversTheRomanKeys) {
  const LegacyData data = owned_model({row("Khnhom", kKhnhom), row("tov", kTov)});
  const auto found = data.search_index.search("khnhom");
  // Ends the test here if nothing was found, as front() on an empty result is undefined.
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().second, "Khnhom");
}

// Collects stage labels in the order they are reported. The callback captures this, so the
// recorder must outlive the logger it hands out and must stay at the same address.
struct RecordingLogger {
  std::vector<std::string> labels;
  StageLogger logger() {
    return [this](std::string_view label, StageClock::duration elapsed) {
      // Zero is accepted, since a short stage may take less than one tick of the clock.
      EXPECT_GE(elapsed.count(), 0);
      labels.emplace_back(label);
    };
  }
};

// A label arrives together with its elapsed time, so once its stage is over; that is why the three
// sub-stages come before "ranked_lexicon" itself. With an image that stage is still reported, but
// without sub-stages.
TEST(LegacyDataBuilder, ReportsStagesInOrderWithSubStagesOnlyInOwnedMode) {
  // The bytes are held in a named variable so that they outlive the view taken from them.
  const auto image_bytes = testing::TestImage().build();
  const auto image = DictionaryImageView::from_image(testing::bytes_of(image_bytes));
  ASSERT_TRUE(image);

  RecordingLogger owned;
  // std::nullopt in the place of the image selects the in-memory mode; the second call below
  // passes a view with the same row.
  LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
      {row("ka", kKa)}, {}, {}, std::nullopt, owned.logger());
  EXPECT_THAT(owned.labels,
              ElementsAre("build_lookup_maps", "target_frequency", "sort_lookup_maps",
                          "next_word_context", "ranked_lexicon.entry_frequency",
                          "ranked_lexicon.entry_indexes", "ranked_lexicon.move_corpus_stats",
                          "ranked_lexicon", "search_index", "assemble"));

  RecordingLogger imaged;
  LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
      {row("ka", kKa)}, {}, {}, *image, imaged.logger());
  EXPECT_THAT(imaged.labels,
              ElementsAre("build_lookup_maps", "target_frequency", "sort_lookup_maps",
                          "next_word_context", "ranked_lexicon", "search_index", "assemble"));
}

// The corpus count of 5 for kKa would show in target_frequency if that map were still filled, so
// its being empty shows that image mode leaves it out. Rows are kept unchanged and in order, and
// the context length is still computed from the followers.
TEST(LegacyDataBuilder, ImageModeKeepsOnlyRowsIndexAndNextWordStats) {
  const auto image_bytes = testing::TestImage().build();
  const auto image = DictionaryImageView::from_image(testing::bytes_of(image_bytes));
  ASSERT_TRUE(image);
  CorpusStats corpus = corpus_with({{std::string(kKa), 5}});
  corpus.tag_unigrams["NN"] = 3;
  NextWordStats next;
  next.followers["ab"] = {{"c", 1}};
  const std::vector<Entry> rows = {row("Ka", kKa, 2), row("tov", kTov)};

  const LegacyData data = LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
      rows, corpus, next, *image, discard_stage);
  EXPECT_TRUE(data.is_image_mode());
  EXPECT_EQ(data.entries, rows);
  EXPECT_THAT(data.roman_targets, IsEmpty());
  EXPECT_THAT(data.normalized_targets, IsEmpty());
  EXPECT_THAT(data.target_romans, IsEmpty());
  EXPECT_THAT(data.target_frequency, IsEmpty());
  EXPECT_THAT(data.normalized_by_roman, IsEmpty());
  EXPECT_THAT(data.prefix_romans, IsEmpty());
  EXPECT_EQ(data.ranked_lexicon, RankedLexicon{});
  EXPECT_EQ(data.next_word_stats, next);
  EXPECT_EQ(data.max_next_word_context_chars, 2u);
  // The index is built from the rows in this mode too, so "ka" finds "Ka" although
  // normalized_by_roman is empty.
  const auto found = data.search_index.search("ka");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().second, "Ka");
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
