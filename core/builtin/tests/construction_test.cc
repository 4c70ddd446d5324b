// Engines built from text lexicons, from caller-supplied compiled blobs and
// as the quick phase-A start: each answers from its own data and keeps its
// configuration.
#include <gtest/gtest.h>

#include <algorithm>

#include "vanterol/core/builtin_data.h"
#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/text_lexicon.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace vanterol_core::roman_lookup {
namespace {

using decoder::DecoderConfig;
using decoder::DecoderMode;

// Written as code points because rendered Khmer hides their order, and the tests compare strings
// byte for byte: U+17D2 makes the consonant after it a subscript, so it must stand between the two
// consonants, as in U+1794 U+17D2 U+1794 of kSabay.
const std::string kSok = "\u179F\u17BB\u1781";                      // សុខ
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";  // សប្បាយ
const std::string kKhmer = "\u1781\u17D2\u1798\u17C2\u179A";        // ខ្មែរ
const std::string kKnhom = "\u1781\u17D2\u1789\u17BB\u17C6";        // ខ្ញុំ

// Leaves every field but the mode at its default, so that two engines built through it differ in
// the mode alone.
DecoderConfig with_mode(DecoderMode mode) {
  DecoderConfig c;
  c.mode = mode;
  return c;
}

// Both conditions must hold for the same candidate: a phrase with the right text but a single
// segment does not count, since it would not show that the input was split.
bool has_split_phrase(const Transliterator& engine, std::string_view input,
                      const std::string& text) {
  const auto phrases = engine.phrase_candidates(input, {});
  return std::any_of(phrases.begin(), phrases.end(), [&](const auto& p) {
    return p.text == text && p.segments.size() >= 2;
  });
}

// Every constructor that parses returns the parser's error unchanged.
TEST(TextLexiconEngine, CsvAndTsvTextsAnswerFromTheirRowsAndKeepTheConfiguration) {
  struct Case {
    const char* name;
    std::string text;
    // Both constructors have this signature, so one loop body checks them alike.
    LexiconResult<Transliterator> (*build)(std::string_view, Transliterator::Config);
  };
  // The CSV text has a header and frequencies, the TSV text has neither, and both must give the
  // same answers below.
  const Case cases[] = {
      {"csv", "roman,target,frequency\nsok," + kSok + ",500\nsabay," + kSabay + ",300\n",
       &Transliterator::from_csv_str_with_config},
      {"tsv", "sok\t" + kSok + "\nsabay\t" + kSabay + "\n", &Transliterator::from_tsv_str_with_config},
  };
  for (const Case& c : cases) {
    for (DecoderMode mode : {DecoderMode::Legacy, DecoderMode::Hybrid}) {
      const auto engine = c.build(c.text, with_mode(mode));
      ASSERT_TRUE(engine) << c.name << ": " << engine.error().display();
      EXPECT_EQ(engine->manager().config.mode, mode) << c.name;
      // The weighted decoder is expected in Hybrid mode and must be null in Legacy mode, which
      // shows that the mode reached the construction and not just the stored configuration.
      EXPECT_EQ(engine->manager().weighted != nullptr, mode != DecoderMode::Legacy) << c.name;
      EXPECT_EQ(engine->suggest("sok", {}).front(), kSok) << c.name;
      // Neither text has a row for "soksabay", so the phrase has to be joined from the rows for
      // "sok" and "sabay".
      EXPECT_TRUE(has_split_phrase(*engine, "soksabay", kSok + kSabay)) << c.name;
    }
  }
  const auto csv = Transliterator::from_csv_str("sok," + kSok + "\n");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->manager().config, DecoderConfig{});
  const auto tsv = Transliterator::from_tsv_str("sok\t" + kSok + "\n");
  ASSERT_TRUE(tsv);
  EXPECT_EQ(tsv->exact_match_targets("sok"), std::vector<std::string>{kSok});

  // The third column is the frequency, and "many" is not a number.
  const std::string bad_csv = "sok," + kSok + ",many\n";
  const auto failed = Transliterator::from_csv_str(bad_csv);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), parse_csv(bad_csv).error().display());
  // A space stands where the tab should be, so the line has no second column.
  const std::string bad_tsv = "sok " + kSok + "\n";
  // Makes sure that there is an error to read: calling error() on a result that holds a value is
  // undefined.
  ASSERT_FALSE(parse_tsv(bad_tsv));
  EXPECT_EQ(Transliterator::from_tsv_str(bad_tsv).error().display(),
            parse_tsv(bad_tsv).error().display());
}

TEST(CompiledBytesEngine, SegmentsWithItsOwnTrieAndTracesItsStartAndEnd) {
  const std::vector<Entry> rows = {{"khnhom", kKnhom, 500, "km"}, {"khmer", kKhmer, 300, "km"}};
  const auto lexicon = write_compiled_lexicon(rows);
  ASSERT_TRUE(lexicon);
  ::testing::internal::CaptureStderr();
  // Only the lexicon is the test's own; both statistics blobs are the built-in ones.
  const auto engine = Transliterator::from_compiled_bytes(
      *lexicon, builtin::corpus_stats(), builtin::next_word_stats(), with_mode(DecoderMode::Legacy));
  // Ends the capture before the first assertion, since a failed ASSERT returns at once and would
  // leave stderr captured for later tests.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(engine) << engine.error().display();
  // Position 0 means that nothing was written before the start line.
  EXPECT_EQ(err.find("[startup] Transliterator::from_compiled_bytes.start t_ms="), 0u) << err;
  EXPECT_NE(err.find("[startup] Transliterator::from_compiled_bytes.end t_ms="), std::string::npos)
      << err;
  EXPECT_EQ(engine->suggest("khmer", {}).front(), kKhmer);
  EXPECT_TRUE(has_split_phrase(*engine, "khnhomkhmer", kKnhom + kKhmer));

  // Four bytes that differ from the "KPS1" tag of the corpus statistics. The other two blobs are
  // valid, so the error can only come from this one.
  const std::uint8_t broken[] = {'X', 'X', 'X', 'X'};
  ::testing::internal::CaptureStderr();
  const auto failed = Transliterator::from_compiled_bytes(*lexicon, broken,
                                                          builtin::next_word_stats(), {});
  const std::string failed_err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), parse_compiled_khpos_stats(broken).error().display());
  EXPECT_EQ(failed_err.find(".end"), std::string::npos) << failed_err;
  // One newline in all: the start line was written, and the failed build added nothing after it.
  EXPECT_EQ(std::count(failed_err.begin(), failed_err.end(), '\n'), 1);
}

// This start builds its search index from an empty list of keys, so its answers rest on the
// embedded dictionary image.
TEST(PhaseAEngine, FromTheBuiltInDataFindsExactKeysOnly) {
  ::testing::internal::CaptureStderr();
  const auto engine = Transliterator::from_default_phase_a_data(with_mode(DecoderMode::Legacy));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(engine) << engine.error().display();
  EXPECT_EQ(err.find("[startup] Transliterator::from_default_phase_a_data.start t_ms="), 0u);
  EXPECT_NE(err.find("from_default_phase_a_data.end t_ms="), std::string::npos);
  const auto targets = engine->exact_match_targets("khmer");
  // The built-in lexicon may give one spelling several targets, so this asks only that the word be
  // among them; the next check asks that it rank first.
  EXPECT_NE(std::find(targets.begin(), targets.end(), kKhmer), targets.end());
  EXPECT_EQ(engine->suggest("khmer", {}).front(), kKhmer);
  // No fuzzy index: a misspelling finds nothing but itself.
  EXPECT_EQ(engine->suggest("khmerqq", {}), std::vector<std::string>{"khmerqq"});
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
