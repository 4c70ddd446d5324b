/*
 * Builds small engines from a handful of rows and checks what callers get from them in each
 * decoder mode: suggestions, phrase candidates, exact lookups and the lines written to stderr.
 * Most tests go through engine(), which feeds the same rows to every mode, so differing answers
 * come from the mode or the config. The blob tests build from bytes instead. Tests that read
 * stderr must end their capture before the next one starts, and the provider test changes a
 * registry shared by the whole process, so it runs in its own.
 */
#include "vanterol/core/roman_lookup/engine/transliterator.h"

#include <gtest/gtest.h>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/decoder/span_proposal.h"
#include "vanterol/testing/own_process.h"

namespace vanterol_core::roman_lookup {
namespace {

using decoder::DecoderConfig;
using decoder::DecoderMode;
using testing::row;
using Strings = std::vector<std::string>;

const std::string kSok = "\u179F\u17BB\u1781";     // សុខ
const std::string kSabay = "\u179F\u1794\u17D2\u1794\u17B6\u1799";  // សប្បាយ
const std::string kTov = "\u1791\u17C5";

// Two targets have two spellings each, with far apart numbers, which gives the variant lookups an
// order to show. The period has a Khmer and a plain reading, and "ok" maps to itself, an echo that
// phrase candidates must drop.
std::vector<Entry> rows() {
  return {row("sok", kSok, 500), row("suk", kSok, 20), row("sabay", kSabay, 300),
          row("tov", kTov, 900), row("tow", kTov, 50), row(".", "\u17D4", 100),
          row(".", ".", 50),      row("ok", "ok", 10)};
}

// The mode argument replaces the one in the config, so callers set only the other fields.
Transliterator engine(DecoderMode mode, DecoderConfig config = {}) {
  config.mode = mode;
  return Transliterator::from_entries_with_config(rows(), {}, {}, config);
}

TEST(Transliterator, ModeDecidesWhetherAWeightedDecoderExists) {
  EXPECT_EQ(engine(DecoderMode::Legacy).manager().weighted, nullptr);
  for (auto mode : {DecoderMode::Shadow, DecoderMode::Wfst, DecoderMode::Hybrid}) {
    EXPECT_NE(engine(mode).manager().weighted, nullptr);
  }
  const auto legacy = engine(DecoderMode::Legacy);
  // Without a weighted decoder the observation can still be asked for; it reports the absence as
  // its comparison.
  const auto obs = legacy.shadow_observation("sok", {});
  EXPECT_EQ(obs.comparison, decoder::observer::ShadowComparison::WfstUnavailable);
}

TEST(Transliterator, ShadowModeSuggestsTheLegacyReadings) {
  const auto shadow = engine(DecoderMode::Shadow);
  const auto legacy = engine(DecoderMode::Legacy);
  // Covers words with a row, two words run together without a row of their own, and an input no
  // row matches.
  for (const char* input : {"sok", "sabay", "tov", "soksabay", "x"}) {
    EXPECT_EQ(shadow.suggest(input, {}), legacy.suggest(input, {})) << input;
  }
  EXPECT_EQ(shadow.suggest("sok", {}).front(), kSok);
}

TEST(Transliterator, HybridListsATextOnce) {
  const auto hybrid = engine(DecoderMode::Hybrid);
  const auto list = hybrid.suggest("sok", {});
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(std::count(list.begin(), list.end(), kSok), 1);
}

TEST(Transliterator, ShadowRowsFollowSampling) {
  DecoderConfig config;
  config.shadow_logging = true;
  // The rate is in basis points: 10000 samples every call, so two calls write two rows, and 0
  // samples none.
  for (std::uint16_t bps : {10000, 0}) {
    const auto e = engine(DecoderMode::Shadow, config.with_shadow_sample_bps(bps));
    ::testing::internal::CaptureStderr();
    e.suggest("sok", {});
    e.suggest("tov", {});
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), bps ? 2 : 0) << bps;
    if (bps) {
      EXPECT_EQ(out.substr(0, 7), "Shadow\t");
    }
  }
  // Logging is still switched on, but Legacy mode has no weighted decoder to compare with, so no
  // row is written.
  const auto legacy = engine(DecoderMode::Legacy, config);
  ::testing::internal::CaptureStderr();
  legacy.suggest("sok", {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Transliterator, RawInputRuleAndZeroCandidates) {
  const auto e = engine(DecoderMode::Shadow);
  const auto list = e.suggest("abc ", {});
  ASSERT_FALSE(list.empty()) << "a plain roman word is its own last reading";
  // The trailing space is not part of the word that the list ends with.
  EXPECT_EQ(list.back(), "abc");
  EXPECT_EQ(std::count(list.begin(), list.end(), "abc"), 1);
  DecoderConfig none;
  // A limit of zero wins over the raw-input rule, which would otherwise add "sok" itself.
  none.max_candidates = 0;
  EXPECT_TRUE(engine(DecoderMode::Shadow, none).suggest("sok", {}).empty());
}

TEST(Transliterator, PhraseCandidatesSkipEchoesAndLatinAndKeepPeriodReadings) {
  const auto e = engine(DecoderMode::Legacy);
  // An empty list passes too; only the echo is ruled out.
  for (const auto& p : e.phrase_candidates("ok", {})) EXPECT_NE(p.text, "ok");
  const auto period = e.phrase_candidates(".", {});
  ASSERT_FALSE(period.empty());
  for (const auto& p : period) {
    ASSERT_EQ(p.segments.size(), 1u);
    EXPECT_EQ(p.segments[0].input, ".");
  }
  const auto sok = e.phrase_candidates("sok", {});
  ASSERT_FALSE(sok.empty());
  EXPECT_EQ(sok[0].text, kSok);
  EXPECT_EQ(sok[0].segments[0].input, "sok");
}

TEST(Transliterator, ExactLookupsAndPrefixConsumption) {
  const auto e = engine(DecoderMode::Legacy);
  EXPECT_EQ(e.exact_match_targets("SOK "), Strings{kSok});
  EXPECT_TRUE(e.exact_match_targets("").empty());
  EXPECT_TRUE(e.exact_match_targets(" ").empty());
  // The spelling that was typed comes first, although its row has 20 against 500 for "sok".
  EXPECT_EQ(e.exact_match_roman_variants("suk", kSok, 3), (Strings{"suk", "sok"}));
  EXPECT_EQ(e.exact_match_roman_variants("Sok", kSok, 3), (Strings{"sok", "suk"}));
  // "x" is no spelling of this target, so the row numbers decide: 900 before 50.
  EXPECT_EQ(e.exact_match_roman_variants("x", kTov, 3), (Strings{"tov", "tow"}));
  // Cut to `most`, the key's own spelling still first.
  EXPECT_EQ(e.exact_match_roman_variants("suk", kSok, 1), Strings{"suk"});
  EXPECT_EQ(e.exact_match_roman_variants("x", kTov, 1), Strings{"tov"});
  EXPECT_TRUE(e.exact_match_roman_variants("suk", kSok, 0).empty());
  // The answer is the part of the input that the target uses up, here leaving "abc" still to be
  // read.
  EXPECT_EQ(e.best_prefix_consumption("sokabc", kSok), "sok");
  EXPECT_EQ(e.best_prefix_consumption("sabaytov", kSabay), "sabay");
  EXPECT_FALSE(e.best_prefix_consumption("xyz", kSok));
  HistoryMap history;
  Transliterator::learn(history, "w");
  Transliterator::learn(history, "w");
  EXPECT_EQ(history["w"], 2u);
}

TEST(Transliterator, ListsWrittenOverOlderOnesHoldOnlyTheNewAnswer) {
  const auto e = engine(DecoderMode::Legacy);
  // Longer lists of longer records first, so that every kept element is
  // written over and every extra one dropped.
  decoder::DecodeCandidate old;
  old.text = "old text longer than a short string";
  old.segments.assign(3, {"old input", "old output longer than a short string", 1});
  std::vector<decoder::DecodeCandidate> phrases(12, old);
  // The same vector serves all four inputs, so each answer is also written over the one before it.
  for (const char* input : {"soksabay", "sok", ".", "ok"}) {
    SCOPED_TRACE(input);
    e.phrase_candidates_into(input, {}, phrases);
    EXPECT_EQ(phrases, e.phrase_candidates(input, {}));
  }
  Strings hints{"a", "b", "c", "d"};
  e.exact_match_roman_variants_into("suk", kSok, 3, hints);
  EXPECT_EQ(hints, (Strings{"suk", "sok"}));
  e.exact_match_roman_variants_into("x", kTov, 1, hints);
  EXPECT_EQ(hints, Strings{"tov"});
  // A lone space leaves an empty key, and the "tov" of the previous call must be cleared, not left
  // standing.
  e.exact_match_roman_variants_into(" ", kTov, 3, hints);
  EXPECT_TRUE(hints.empty());
}

TEST(Transliterator, ProvidersArePickedUpWhenTheEngineIsBuilt) {
  // The registration below would otherwise reach engines that other tests build later in this
  // process.
  VANTEROL_TEST_IN_OWN_PROCESS();
  DecoderConfig config;
  config.proposal_source = decoder::proposal_source::Registered;
  const auto before = engine(DecoderMode::Hybrid, config);
  EXPECT_EQ(before.manager().weighted->provider(), nullptr);
  decoder::register_span_proposal_provider(
      std::make_shared<decoder::StaticTestSpanProposalProvider>());
  const auto after = engine(DecoderMode::Hybrid, config);
  EXPECT_NE(after.manager().weighted->provider(), nullptr);
  // An engine looks for a provider only while it is built, so the earlier one stays without.
  EXPECT_EQ(before.manager().weighted->provider(), nullptr);
}

TEST(Transliterator, PhaseAFromABrokenBlobWritesOnlyTheStartLine) {
  // The payload breaks off after one letter, without the zero byte that closes each text in the
  // working blob of the next test.
  const std::uint8_t broken[] = {'R', 'L', 'X', '2', 1, 0, 0, 0, 'a'};
  ::testing::internal::CaptureStderr();
  const auto result = Transliterator::from_phase_a_bytes(broken, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "invalid compiled lexicon payload");
  // Searching backwards from position 0 can match only there, so this checks how the output
  // begins.
  EXPECT_EQ(err.rfind("[startup] Transliterator::from_phase_a_bytes.start t_ms=", 0), 0u) << err;
  EXPECT_EQ(err.find(".end"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(Transliterator, PhaseAEngineSegmentsNothing) {
  // After the header come the roman key and its Khmer target, each closed by a zero byte.
  std::vector<std::uint8_t> blob = {'R', 'L', 'X', '1', 1, 0, 0, 0};
  for (char c : std::string("sok")) blob.push_back(static_cast<std::uint8_t>(c));
  blob.push_back(0);
  for (char c : kSok) blob.push_back(static_cast<std::uint8_t>(c));
  blob.push_back(0);
  ::testing::internal::CaptureStderr();
  // The capture keeps the startup lines out of the test output and ends before the assertion, so a
  // failed build does not leave it open.
  const auto e = Transliterator::from_phase_a_bytes(blob, {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exact_match_targets("sok"), Strings{kSok});
  EXPECT_EQ(e->suggest("sok", {}), (Strings{kSok, "sok"}));
  // "soksok" is a known word twice over; an engine that segments could read it as two segments.
  for (const auto& p : e->phrase_candidates("soksok", {})) EXPECT_LE(p.segments.size(), 1u);
}

TEST(Transliterator, SamplingHashIsFnv1a) {
  // Empty text leaves the starting value untouched, so this pins that constant; the single letter
  // then pins one round of xor followed by multiply.
  EXPECT_EQ(fnv1a_64(""), 14695981039346656037ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
