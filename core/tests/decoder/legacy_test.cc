/*
 * Checks how the legacy decoder turns an analyzed input into ranked candidates. The fixture builds
 * the lookup data and the composer table from the same rows; a decode first cuts the input with
 * the composer and then passes the chunks on with an empty history. A phrase joined from the
 * readings of single chunks carries one segment per chunk, while a reading of the whole input
 * carries none, and the tests tell the two apart by that.
 */
#include "vanterol/core/decoder/legacy.h"

#include <gtest/gtest.h>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/composer/composer_table.h"

namespace vanterol_core::decoder {
namespace {

using roman_lookup::testing::owned_model;
using roman_lookup::testing::row;
using Strings = std::vector<std::string>;

// The letters all differ, so the text of a candidate shows which rows it was joined from.
const std::string A1 = "\u1780", A2 = "\u1781", B1 = "\u1782", B2 = "\u1783", B3 = "\u1784";

struct Fixture {
  explicit Fixture(std::vector<roman_lookup::Entry> rows)
      : data(std::make_shared<const roman_lookup::LegacyData>(owned_model(rows))),
        composer(composer::ComposerTable::from_entries(rows)),
        decoder(data, 15) {}
  DecodeResult decode(std::string_view input) const {
    const auto analysis = composer.analyze(input);
    return decoder.decode({input, history, analysis});
  }
  // Must stay declared before decoder, which is built from it: members are initialized in the
  // order of their declaration.
  roman_lookup::SharedLegacyData data;
  composer::ComposerTable composer;
  LegacyDecoder decoder;
  HistoryMap history;
};


TEST(ExpandPhraseCombinations, OdometerOrderAndCap) {
  std::vector<Strings> options = {{"a1", "a2"}, {"b1", "b2", "b3"}};
  std::vector<Strings> out;
  Strings current;
  expand_phrase_combinations(options, 0, current, out);
  EXPECT_EQ(out, (std::vector<Strings>{{"a1", "b1"}, {"a1", "b2"}, {"a1", "b3"},
                                        {"a2", "b1"}, {"a2", "b2"}, {"a2", "b3"}}));
  // Four positions with three options make 81 combinations. The first two positions stay at "x"
  // for the first 9 of them, so the checks below show that the cap keeps the beginning of the
  // odometer order.
  std::vector<Strings> four(4, Strings{"x", "y", "z"});
  out.clear();
  // Reusing current works because the first call left it empty again; a leftover "a1" would show
  // up in c[0].
  expand_phrase_combinations(four, 0, current, out);
  ASSERT_EQ(out.size(), kMaxPhraseCombinations);
  for (const auto& c : out) {
    EXPECT_EQ(c[0], "x");
    EXPECT_EQ(c[1], "x");
  }
}

// "soka" is cut into "sok" and "a". The two readings of "sok" each join with B1, and the more
// frequent one leads.
TEST(LegacyDecoder, TwoChunksGoThroughThePhraseStage) {
  Fixture f({row("sok", A1, 50000), row("sok", A2, 40000), row("a", B1, 50000)});
  const auto r = f.decode("soka");
  ASSERT_GE(r.candidates.size(), 2u);
  EXPECT_EQ(r.decoder, "legacy");
  EXPECT_EQ(r.candidates[0].text, A1 + B1);
  ASSERT_EQ(r.candidates[0].segments.size(), 2u);
  EXPECT_EQ(r.candidates[0].segments[0].input, "sok");
  EXPECT_EQ(r.candidates[0].similarity_bps, 9200);
  EXPECT_EQ(r.candidates[0].confidence_bps, 10000);
  EXPECT_TRUE(r.candidates[0].lexicon_verified);
  EXPECT_EQ(r.candidates[1].text, A2 + B1);
  EXPECT_FALSE(r.failure);
}

// "sok", "a" and "bay" are three words from the trie, and the one-letter "a" among them is enough
// to rule phrases out.
TEST(LegacyDecoder, ThreeTrieChunksWithAShortOneGetNoPhrases) {
  Fixture f({row("sok", A1, 50000), row("a", B1, 50000), row("bay", B2, 50000)});
  const auto r = f.decode("sokabay");
  for (const auto& c : r.candidates) EXPECT_TRUE(c.segments.empty()) << c.text;
}

// The rule about short words does not apply to pieces cut at a space: here both have one letter
// and still form a phrase.
TEST(LegacyDecoder, SpacedPiecesAlwaysGetPhrases) {
  Fixture f({row("a", A1, 50000), row("b", B1, 50000)});
  const auto r = f.decode("a b");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0].text, A1 + B1);
  EXPECT_EQ(r.candidates[0].segments.size(), 2u);
}

// The second piece has no reading, so no phrase is formed, although "sok" alone has one.
TEST(LegacyDecoder, AChunkWithoutReadingsStopsThePhraseStage) {
  // The whole input still has its own reading.
  Fixture f({row("sok", A1, 50000), row("sok \u17D7", B3, 50000)});
  const auto r = f.decode("sok \u17D7");
  for (const auto& c : r.candidates) EXPECT_TRUE(c.segments.empty());
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0].text, B3);
  EXPECT_FALSE(r.failure);
}

TEST(LegacyDecoder, AChunkWithoutExactTargetsTakesItsSuggestions) {
  // "tovv" is no key, but the lookup suggests the reading of "tov".
  Fixture f({row("sok", A1, 50000), row("tov", B1, 50000)});
  const auto r = f.decode("sok tovv");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates[0].text, A1 + B1);
  ASSERT_EQ(r.candidates[0].segments.size(), 2u);
  // The segment keeps the spelling that was typed, not the key whose reading was used.
  EXPECT_EQ(r.candidates[0].segments[1].input, "tovv");
}

TEST(LegacyDecoder, EqualOptionsOfAChunkGiveOnePhrase) {
  // Two spellings of one key with one target: the first chunk has that
  // target twice among its exact targets.
  Fixture f({row("sok", A1, 50000), row("Sok", A1, 40000), row("a", B1, 50000)});
  const auto r = f.decode("soka");
  std::size_t phrases = 0;
  // A candidate counts if it has the joined text and also segments, so a whole-input reading with
  // the same text would not be mistaken for a phrase.
  for (const auto& c : r.candidates) phrases += c.text == A1 + B1 && !c.segments.empty();
  EXPECT_EQ(phrases, 1u);
}

// The whole-input row has the higher frequency, 90000 against 50000, and still does not push the
// phrase out or take its place.
TEST(LegacyDecoder, WholeInputReadingEqualToAPhraseIsListedOnce) {
  // "sok a" is two pieces; the whole input also has a reading of the same text.
  Fixture f({row("sok", A1, 50000), row("a", B1, 50000), row("sok a", A1 + B1, 90000)});
  const auto r = f.decode("sok a");
  std::size_t count = 0;
  for (const auto& c : r.candidates) count += c.text == A1 + B1;
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(r.candidates[0].text, A1 + B1);
  EXPECT_EQ(r.candidates[0].segments.size(), 2u) << "the phrase keeps its place and segments";
}

// Khmer letters match no roman key here. An empty list comes with a failure value, and the decoder
// name is set all the same.
TEST(LegacyDecoder, NothingFound) {
  Fixture f({row("sok", A1, 50000)});
  const auto r = f.decode("\u1780\u1780");
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_EQ(r.failure, DecodeFailure::empty_result());
  EXPECT_EQ(r.decoder, "legacy");
}

}  // namespace
}  // namespace vanterol_core::decoder
