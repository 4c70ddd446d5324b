// Beam extension terms, the weighted decode and its budget, determinism.
#include "vanterol/core/decoder/weighted_span/weighted_span.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <thread>

#include "vanterol/support/invariant.h"
#include "vanterol/support/utf8.h"
#include "weighted_span_fixture.h"

namespace vanterol_core::decoder::weighted_span {
namespace {

using composer::ComposerAnalysis;
using composer::ComposerChunk;
using testing::fixture_rows;
using testing::fixture_stats;
using testing::live_config;
using testing::make_models;
using roman_lookup::CorpusStats;
using roman_lookup::Entry;
using roman_lookup::LegacyData;
using roman_lookup::SharedLegacyData;

// Builds a hand-made candidate for the half-open range from start to start plus the scalar count
// of roman, so the range fits the text. For example, "tov" at 5 covers 5 to 8. The default
// similarity of 0.5 lies below the 0.62 at which longer spans score better.
SpanCandidate span(std::string roman, std::string text, std::size_t start,
                   double similarity = 0.5) {
  SpanCandidate c;
  // The length is taken before roman is moved from on the next line; counting afterwards would
  // read a moved-from string.
  c.end = start + vanterol_support::scalar_count(roman);
  c.roman = std::move(roman);
  c.text = std::move(text);
  // This copies c.roman, not the parameter, which has already been moved from.
  c.canonical_roman = c.roman;
  c.start = start;
  c.similarity = similarity;
  // A fixed round score lets the tests recognise the span part of an extended item at once, apart
  // from the terms under test.
  c.score = 1000;
  return c;
}

// Gives each test its own models plus an empty history and an empty analysis. With these two,
// extend_beam has no history or chunk to score, so a test can add one input and see just that term
// change.
class ExtendBeam : public ::testing::Test {
 protected:
  void SetUp() override {
    models_ = make_models(fixture_rows(), fixture_stats());
    ASSERT_TRUE(models_);
  }
  std::unique_ptr<testing::FixtureModels> models_;
  const HistoryMap no_history_{};
  const ComposerAnalysis no_chunks_{};
};

// Pins the part of the segmentation score that depends on span length and similarity alone. The
// item is extended from empty and without chunks, so no boundary term mixes in.
TEST_F(ExtendBeam, SpanLengthTerm) {
  const WeightedSpanDecoder d(models_->owned, DecoderConfig{});
  struct Case {
    const char* roman;
    double similarity;
    std::int32_t term;
  };
  // The rows fit 280 per character plus an amount by length: -4000 for one or two characters,
  // -3200 for three, -2700 for four, and for five or six -1800 below similarity 0.62 but -1000
  // from 0.62 on. So "abcde" gives 1400 - 1800 = -400 at 0.61 and 1400 - 1000 = 400 at 0.62, and
  // "abcdef" at 0.9 gives 1680 - 1000 = 680.
  const std::vector<Case> cases = {
      {"a", 0.9, -3720},     {"ab", 0.9, -3440},   {"abc", 0.9, -2360},   {"abcd", 0.9, -1580},
      {"abcde", 0.61, -400}, {"abcde", 0.62, 400}, {"abcdef", 0.5, -120}, {"abcdef", 0.9, 680},
  };
  for (const auto& c : cases) {
    const BeamItem item =
        d.extend_beam(BeamItem{}, span(c.roman, "x", 0, c.similarity), no_history_, no_chunks_);
    EXPECT_EQ(item.segmentation_score, c.term) << c.roman << " " << c.similarity;
    EXPECT_EQ(item.span_score, 1000);
    EXPECT_EQ(item.end, vanterol_support::scalar_count(c.roman));
  }
}

// Pins how a span is rewarded for agreeing with the composer's chunk edges and charged for cutting
// across them. Chunks under test are a 4-char word, a 2-char word and a 5-char unsegmented
// stretch, laid end to end over 0 to 11.
TEST_F(ExtendBeam, BoundaryTerm) {
  const WeightedSpanDecoder d(models_->owned, DecoderConfig{});
  ComposerAnalysis a;
  a.chunks = {ComposerChunk{"", 0, 4, ComposerChunk::kWord},
              ComposerChunk{"", 4, 6, ComposerChunk::kWord},
              ComposerChunk{"", 6, 11, ComposerChunk::kUnsegmented}};
  // Extends the empty item with the same span twice, with and without chunks, and returns the
  // difference. The length term is equal in both and cancels out, leaving only the boundary term.
  auto boundary = [&](const ComposerAnalysis& analysis, std::size_t start, std::size_t end) {
    const SpanCandidate s = span(std::string(end - start, 'a'), "x", start);
    const auto base = d.extend_beam(BeamItem{}, s, no_history_, no_chunks_).segmentation_score;
    return d.extend_beam(BeamItem{}, s, no_history_, analysis).segmentation_score - base;
  };
  // A shared start and a shared end earn 260 each, hence 520 for a span equal to its chunk.
  EXPECT_EQ(boundary(a, 0, 4), 520);         // equal to a long chunk
  EXPECT_EQ(boundary(a, 0, 2), 260 - 650);   // starts with it, ends inside
  EXPECT_EQ(boundary(a, 2, 6), -650 - 950);  // starts inside, crosses its end
  EXPECT_EQ(boundary(a, 4, 6), 0);           // the 2-char chunk is not counted
  // The span starts inside the first chunk (-650) and runs over its end at 4 (-950), then runs
  // over the start of the last chunk at 6 (-950) and stops inside it (-650). The 2-char chunk it
  // swallows adds nothing.
  EXPECT_EQ(boundary(a, 3, 8), -650 - 950 - 950 - 650);
  // It shares the first chunk's start and the last chunk's end, 260 each, but also runs over the
  // edges at 4 and 6, 950 each, so the sum is -1380.
  EXPECT_EQ(boundary(a, 0, 11), 260 - 950 + 260 - 950);
  // A chunk shorter than its kind's minimum switches the term off.
  ComposerAnalysis broken = a;
  // The added chunk lies outside the span 0 to 4, which earned 520 before. The result of 0 shows
  // that one such chunk disables the term for the whole analysis, not just for spans that touch
  // it.
  broken.chunks.push_back(ComposerChunk{"", 11, 12, ComposerChunk::kWord});
  EXPECT_EQ(boundary(broken, 0, 4), 0);
  // Two characters are too few for a piece, although the 2-char word chunk at 4 to 6 left the term
  // working above.
  broken.chunks.back() = ComposerChunk{"", 11, 13, ComposerChunk::kPiece};
  EXPECT_EQ(boundary(broken, 0, 4), 0);
}

// Pins the three context terms that compare a span with its predecessor or with the user's
// history. The whole set runs on the owned maps and on the dictionary image, which must give
// identical numbers.
TEST_F(ExtendBeam, LanguageModelTagAndHistoryTerms) {
  for (const auto& data : {models_->owned, models_->image}) {
    const WeightedSpanDecoder d(data, DecoderConfig{});
    // Makes an item that already holds one span, with just the text and last tag that the bigram
    // and tag terms look back at. The canonical roman "p" is a marker, checked further down to
    // show that extending keeps the earlier span unchanged.
    auto after = [&](std::string previous, std::optional<std::string> last_tag) {
      BeamItem item;
      item.spans.resize(1);
      item.spans[0].text = std::move(previous);
      item.spans[0].last_tag = std::move(last_tag);
      item.spans[0].canonical_roman = "p";
      return item;
    };
    SpanCandidate tov = span("tov", "ទៅ", 5);
    tov.first_tag = "VB";

    // Corpus bigram 30 and surface count 250.
    auto lm = [&](const BeamItem& item, const SpanCandidate& s) {
      return d.extend_beam(item, s, no_history_, no_chunks_).language_model_score;
    };
    // The surface count of 250 gives round(260 ln 251) = 1437. The bigram count of 30 adds 1099,
    // which equals round(320 ln 31). Adding one inside the logarithm keeps a count of zero at a
    // term of zero.
    const std::int32_t tov_unigram = static_cast<std::int32_t>(std::round(260 * std::log(251.0)));
    EXPECT_EQ(lm(after("ខ្ញុំ", "PRO"), tov), 1099 + tov_unigram);
    EXPECT_EQ(tov_unigram, 1437);
    // The live weights leave the part out of the order, yet it is computed.
    DecoderConfig unweighted;
    unweighted.language_model_weight = 0;
    const WeightedSpanDecoder live(data, unweighted);
    EXPECT_EQ(live.extend_beam(after("ខ្ញុំ", "PRO"), tov, no_history_, no_chunks_)
                  .language_model_score,
              1099 + tov_unigram);
    // A pair never seen together costs something, and less when both words are known: 40 here
    // against 90 in the next case.
    EXPECT_EQ(lm(after("សុខ", "NN"), tov), -40 + 1437);    // both seen in the corpus
    EXPECT_EQ(lm(after("ផ្សារ", "NN"), tov), -90 + 1437);  // "ផ្សារ" has no surface count
    EXPECT_EQ(lm(BeamItem{}, tov), 1437);                 // no bigram part for the first span
    // This word has no surface count, so its corpus word count of 40 is used with a smaller
    // factor: 891 equals round(240 ln 41).
    EXPECT_EQ(lm(BeamItem{}, span("srov", "ស្រូវ", 0)), 891);  // corpus word count 40
    // With neither a surface nor a corpus word count, the term falls back to word_unigram_count at
    // the still smaller factor 180. The expected value is computed from the decoder's own count,
    // so it follows the fixture's frequencies.
    const std::int32_t bay =
        static_cast<std::int32_t>(std::round(180 * std::log(d.word_unigram_count("បាយ") + 1.0)));
    EXPECT_EQ(lm(BeamItem{}, span("bay", "បាយ", 0)), bay);
    // A word that no source knows adds 0 rather than a penalty.
    EXPECT_EQ(lm(BeamItem{}, span("zz", "ឃឃ", 0)), 0);

    auto tag = [&](const BeamItem& item, const SpanCandidate& s) {
      return d.extend_beam(item, s, no_history_, no_chunks_).tag_score;
    };
    EXPECT_EQ(tag(after("ខ្ញុំ", "PRO"), tov), 91);  // round(28 ln 26)
    // The noun reuses the same text and changes only its first tag, so any change in the tag score
    // comes from the tag pair. PRO followed by NN was never counted, yet both tags are known,
    // which costs 18; an unknown tag or a missing one on either side gives 0.
    SpanCandidate noun = tov;
    noun.first_tag = "NN";
    EXPECT_EQ(tag(after("ខ្ញុំ", "PRO"), noun), -18);
    noun.first_tag = "ZZ";
    EXPECT_EQ(tag(after("ខ្ញុំ", "PRO"), noun), 0);
    EXPECT_EQ(tag(after("ខ្ញុំ", std::nullopt), tov), 0);
    noun.first_tag.reset();
    EXPECT_EQ(tag(after("ខ្ញុំ", "PRO"), noun), 0);

    // Three uses give 240, that is 80 each. Twenty uses would give 1600 at that rate, but the next
    // check expects 640, so the term has a ceiling.
    EXPECT_EQ(d.extend_beam(BeamItem{}, tov, HistoryMap{{"ទៅ", 3}}, no_chunks_).history_score, 240);
    EXPECT_EQ(d.extend_beam(BeamItem{}, tov, HistoryMap{{"ទៅ", 20}}, no_chunks_).history_score,
              640);
    EXPECT_EQ(d.extend_beam(BeamItem{}, tov, HistoryMap{{"x", 20}}, no_chunks_).history_score, 0);

    // The last tag is set so that the full comparison of the second span below also covers that
    // field.
    tov.last_tag = "VB";
    const BeamItem two = d.extend_beam(after("ខ្ញុំ", "PRO"), tov, no_history_, no_chunks_);
    ASSERT_EQ(two.spans.size(), 2u);
    EXPECT_EQ(two.text(), "ខ្ញុំទៅ");
    EXPECT_EQ(two.spans[0].canonical_roman, "p");
    EXPECT_EQ(two.spans[1], tov);
  }
}

// The terms are remembered per thread; each decoder keeps reading its own
// lexicon's counts, however the calls of two decoders interleave.
TEST_F(ExtendBeam, LanguageModelTermsAreEachDecodersOwn) {
  // The second lexicon has the same words but other counts, so the two decoders ask for identical
  // keys and must get different answers. A memo keyed by text alone would be caught here.
  auto other_stats = fixture_stats();
  other_stats.surface_unigrams = {{"ខ្ញុំ", 7}, {"ទៅ", 3}};
  other_stats.word_bigrams = {{{"ខ្ញុំ", "ទៅ"}, 2}};
  const auto other = make_models(fixture_rows(), other_stats);
  ASSERT_TRUE(other);
  const WeightedSpanDecoder d(models_->image, DecoderConfig{});
  const WeightedSpanDecoder e(other->image, DecoderConfig{});
  BeamItem item;
  item.spans.resize(1);
  item.spans[0].text = "ខ្ញុំ";
  item.spans[0].canonical_roman = "p";
  const SpanCandidate tov = span("tov", "ទៅ", 5);
  auto lm = [&](const WeightedSpanDecoder& x) {
    return x.extend_beam(item, tov, no_history_, no_chunks_).language_model_score;
  };
  // Ours is 2536 and theirs is 352 + 360 = 712, far enough apart that a term taken from the wrong
  // lexicon cannot pass unnoticed.
  const std::int32_t ours = 1099 + 1437;  // corpus bigram 30, surface count 250
  const std::int32_t theirs = static_cast<std::int32_t>(std::round(320 * std::log(3.0))) +
                              static_cast<std::int32_t>(std::round(260 * std::log(4.0)));
  // In the first round the second decoder reads after the first has filled the memo; the second
  // round also makes the first decoder read again after the other one.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(lm(d), ours);
    EXPECT_EQ(lm(e), theirs);
  }
}

// ---------------------------------------------------------------------------

DecodeResult decode(const WeightedSpanDecoder& d, const composer::ComposerTable& composer,
                    std::string_view input, const HistoryMap& history = {}) {
  // The analysis is a named local, so it outlives the decode call that the request is built for.
  const ComposerAnalysis analysis = composer.analyze(input);
  return d.decode(DecodeRequest{input, history, analysis});
}

// The result without its timing.
DecodeResult timeless(DecodeResult r) {
  // Elapsed time differs from run to run and would make equal results compare unequal; everything
  // else stays in the comparison.
  r.elapsed_micros = 0;
  return r;
}

}  // namespace

// Readable failure output.
void PrintTo(const DecodeResult& r, std::ostream* os) {
  *os << "{" << r.decoder;
  if (r.failure) *os << " failure " << static_cast<int>(r.failure->kind);
  // Absent confidence and similarity are printed as 0, so in a failure message they look the same
  // as a real zero.
  for (const auto& c : r.candidates) {
    *os << "\n  " << c.text << " conf " << c.confidence_bps.value_or(0) << " sim "
        << c.similarity_bps.value_or(0) << (c.from_model ? " model" : "")
        << (c.lexicon_verified ? "" : " unverified") << " [";
    for (const auto& s : c.segments)
      *os << s.input << "=>" << s.output << ":" << s.confidence_bps << " ";
    *os << "]";
  }
  *os << "}";
}

namespace {

// An empty input still counts as a decode and reports an empty result rather than a timeout.
TEST(Decode, EmptyInputCountsTheCall) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  const WeightedSpanDecoder d(models->owned, DecoderConfig{});
  // The counter is compared with its value just before the call, because other tests in the same
  // process also decode and may have raised it.
  const std::uint64_t before = weighted_span_decode_calls();
  const auto r = decode(d, models->composer, "");
  EXPECT_EQ(weighted_span_decode_calls(), before + 1);
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_EQ(r.failure, DecodeFailure::empty_result());
  EXPECT_EQ(r.decoder, "weighted_span");
  reset_weighted_span_decode_calls();
  EXPECT_EQ(weighted_span_decode_calls(), 0u);
}

TEST(Decode, SegmentsAndRanksWholeInputs) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  for (const auto& config : {DecoderConfig{}, live_config()}) {
    for (const auto& data : {models->owned, models->image}) {
      const WeightedSpanDecoder d(data, config);
      auto r = decode(d, models->composer, "knhomtovphsar");
      // The streamed expression is evaluated only when the assertion fails, that is when a failure
      // is present, so reading its kind here does not touch an empty optional.
      ASSERT_FALSE(r.failure) << static_cast<int>(r.failure->kind);
      ASSERT_FALSE(r.candidates.empty());
      const DecodeCandidate& best = r.candidates.front();
      EXPECT_EQ(best.text, "ខ្ញុំទៅផ្សារ");
      ASSERT_EQ(best.segments.size(), 3u);
      EXPECT_EQ(best.segments[0], (DecodeSegment{"knhom", "ខ្ញុំ", 10000}));
      EXPECT_EQ(best.segments[1].input, "tov");
      EXPECT_EQ(best.segments[2].input, "phsar");
      EXPECT_EQ(best.confidence_bps, 10000);
      EXPECT_EQ(best.similarity_bps, 10000);
      EXPECT_TRUE(best.lexicon_verified);
      EXPECT_FALSE(best.from_model);
      // The larger of the two limits bounds the list, so a beam wider than max_candidates may
      // return more than max_candidates.
      EXPECT_LE(r.candidates.size(), std::max(config.max_candidates, config.beam_width));

      // A whole input that is an exact key comes first with its bonus.
      r = decode(d, models->composer, "sok");
      ASSERT_FALSE(r.candidates.empty());
      EXPECT_EQ(r.candidates.front().text, "សុខ");

      // Two segmentations of one text give one candidate.
      r = decode(d, models->composer, "soksabay");
      // "soksabay" is a lexicon row of its own and also splits into "sok" and "sabay"; both
      // readings spell the same text. The pairwise loop below checks that no text is listed twice
      // anywhere, not just at the front.
      ASSERT_FALSE(r.candidates.empty());
      EXPECT_EQ(r.candidates.front().text, "សុខសប្បាយ");
      for (std::size_t i = 0; i < r.candidates.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(r.candidates[i].text, r.candidates[j].text);
        EXPECT_LE(*r.candidates[i].confidence_bps, 10000);
      }
    }
  }
}

// Compares whole results, including segments, confidences and failures, between the two model
// forms. The inputs mix exact words, near misses, joined words, a space and letters no word
// matches, and the one-entry history brings the history term in too.
TEST(Decode, OwnedAndImageModelsAgree) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  for (const auto& config : {DecoderConfig{}, live_config()}) {
    DecoderConfig c = config;
    // A budget of 1000 seconds keeps a slow machine from timing out one side only, which would
    // look like a disagreement between the models.
    c.time_budget_ms = 1000000;
    const WeightedSpanDecoder owned(models->owned, c);
    const WeightedSpanDecoder image(models->image, c);
    for (const char* input : {"knhomtovphsar", "sok", "sokk", "srolanhkhmer", "arkun", "bongtov",
                              "kampucheanhamtuk", "qqqq", "ka", "k", "chhnam tov", "somtosbong"}) {
      const HistoryMap history{{"ទៅ", 2}};
      EXPECT_EQ(timeless(decode(owned, models->composer, input, history)),
                timeless(decode(image, models->composer, input, history)))
          << input;
    }
  }
}

// With each weight at 0 no term can separate the hypotheses, so confidence is 0 throughout and the
// order rests on the tie-breaks alone.
TEST(Decode, ZeroWeightsLeaveOnlyTieBreaks) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  DecoderConfig config;
  config.span_weight = config.segmentation_weight = config.language_model_weight =
      config.tag_weight = config.history_weight = 0;
  const WeightedSpanDecoder d(models->owned, config);
  const auto r = decode(d, models->composer, "knhomtov");
  ASSERT_FALSE(r.candidates.empty());
  for (const auto& c : r.candidates) EXPECT_EQ(c.confidence_bps, 0) << c.text;
  // Fewest spans first.
  EXPECT_LE(r.candidates.front().segments.size(), r.candidates.back().segments.size());
}

// A budget of 0 ms is spent before any work is done, so each input must end in a timeout with no
// partial candidates, with and without the proposal provider. This holds even for "sok", an exact
// key, and for an input nothing matches, which must not be reported as an empty result.
TEST(Decode, TimeBudget) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  DecoderConfig config = live_config();
  config.time_budget_ms = 0;
  for (bool with_provider : {false, true}) {
    config.proposal_source = with_provider ? proposal_source::StaticTest : proposal_source::None;
    const WeightedSpanDecoder enforced(models->image, config);
    for (const char* input : {"knhomtovphsar", "sok", "knhmttv", "xqxqxqxqxqxqxqxqxqxq"}) {
      const auto r = decode(enforced, models->composer, input);
      EXPECT_TRUE(r.candidates.empty()) << input;
      EXPECT_EQ(r.failure, DecodeFailure::timeout()) << input;
    }
  }
  // Not enforced: the budget is never looked at.
  config.enforce_time_budget = false;
  // The loop above leaves the provider switched on, so it is turned off again here. The budget is
  // still 0 ms, which is what gives the following success its meaning.
  config.proposal_source = proposal_source::None;
  const WeightedSpanDecoder relaxed(models->image, config);
  const auto r = decode(relaxed, models->composer, "knhomtovphsar");
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(r.candidates.front().text, "ខ្ញុំទៅផ្សារ");
}

// One decoder with a provider takes different routes depending on the input, and from_model on the
// candidates tells which one was taken.
TEST(Decode, ProposalRoute) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  DecoderConfig config = live_config();
  config.time_budget_ms = 1000000;
  config.proposal_source = proposal_source::StaticTest;
  const WeightedSpanDecoder d(models->owned, config);
  // The test table knows "knhm" and "ttv": the proposal beam reads both.
  auto r = decode(d, models->composer, "knhmttv");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates.front().text, "ខ្ញុំទៅ");
  EXPECT_TRUE(r.candidates.front().from_model);
  ASSERT_EQ(r.candidates.front().segments.size(), 2u);
  EXPECT_EQ(r.candidates.front().segments[0].input, "knhm");

  // No end at position 0: the lattice route, and no model spans.
  r = decode(d, models->composer, "knhomtov");
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_EQ(r.candidates.front().text, "ខ្ញុំទៅ");
  for (const auto& c : r.candidates) EXPECT_FALSE(c.from_model);
}

// No span reads across a space or a comma: the pieces the user separated are
// read on their own and their readings joined, on every route.
TEST(Decode, SeparatorsStayBetweenThePiecesReadings) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  // Pairs an input with the expected top text, joined without its separators, and with the input
  // pieces that its segments must cover in order.
  struct Case {
    const char* input;
    const char* best;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"sok sabay", "សុខសប្បាយ", {"sok", "sabay"}},
      {"knhom tov", "ខ្ញុំទៅ", {"knhom", "tov"}},
      {"knhom,tov phsar", "ខ្ញុំទៅផ្សារ", {"knhom", "tov", "phsar"}},
      {"sok te", "សុខទេ", {"sok", "te"}},  // a piece shorter than 3 letters
      {"knhom  tov", "ខ្ញុំទៅ", {"knhom", "tov"}},
      {"sabay ", "សប្បាយ", {"sabay"}},
  };
  DecoderConfig enforced = live_config();
  enforced.time_budget_ms = 1000000;  // the anchored route, never over budget
  DecoderConfig with_provider = enforced;
  with_provider.proposal_source = proposal_source::StaticTest;
  // The three settings send the same cases through the plain decode, the anchored one and the one
  // with proposals.
  for (const auto& config : {DecoderConfig{}, enforced, with_provider}) {
    for (const auto& data : {models->owned, models->image}) {
      const WeightedSpanDecoder d(data, config);
      for (const auto& c : cases) {
        const auto r = decode(d, models->composer, c.input);
        ASSERT_FALSE(r.candidates.empty()) << c.input;
        EXPECT_EQ(r.candidates.front().text, c.best) << c.input;
        std::vector<std::string> inputs;
        for (const auto& s : r.candidates.front().segments) inputs.push_back(s.input);
        EXPECT_EQ(inputs, c.pieces) << c.input;
        // Goes through every candidate, not just the best one, since a lower-ranked reading that
        // spans a separator would break the rule as well.
        for (const auto& candidate : r.candidates) {
          for (const auto& s : candidate.segments) {
            EXPECT_EQ(s.input.find_first_of(" ,"), std::string::npos)
                << c.input << ": " << s.input;
          }
        }
      }
    }
  }
}

TEST(Decode, DeterministicAcrossRunsAndThreads) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  DecoderConfig config = live_config();
  config.time_budget_ms = 1000000;  // enforced but never reached
  const WeightedSpanDecoder d(models->image, config);
  const std::vector<std::string> inputs = {"knhomtovphsar", "srolanhkhmer", "soksabay",
                                           "kampucheanhamtuk", "bongsrolanh"};
  // The reference results come from one first pass on this thread. The 1000 runs after it reuse
  // whatever the thread has remembered by then, so they also show that remembered terms do not
  // change a result.
  std::vector<DecodeResult> expected;
  for (const auto& input : inputs) expected.push_back(timeless(decode(d, models->composer, input)));
  for (int run = 0; run < 1000; ++run) {
    const auto& input = inputs[run % inputs.size()];
    ASSERT_EQ(timeless(decode(d, models->composer, input)), expected[run % inputs.size()]) << run;
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    // Captures t by value because the loop changes it, and the rest by reference, which is sound
    // because all threads are joined before those locals go away. Each thread starts with nothing
    // remembered and begins at input t modulo 5, so different inputs are decoded side by side.
    threads.emplace_back([&, t] {
      for (int run = 0; run < 100; ++run) {
        const std::size_t k = static_cast<std::size_t>(run + t) % inputs.size();
        if (timeless(decode(d, models->composer, inputs[k])) != expected[k]) ++mismatches;
      }
    });
  }
  // Joining first makes the final count complete; a std::thread destroyed while still joinable
  // would end the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
}

// Entries' split keys and language-model terms are remembered per thread by
// model, and decoders over one model share them. A model built after another
// is gone may take its address: what was remembered for the old one must not
// be read for it. Each model here reads the same inputs differently from the
// one before; a thread of its own, remembering nothing, is the reference.
TEST(Decode, MemosNeverOutliveTheirModel) {
  const std::vector<std::string> inputs = {"soksabay", "knhomtovphsar", "sabay"};
  for (int round = 0; round < 12; ++round) {
    std::vector<Entry> rows = fixture_rows();
    CorpusStats stats = fixture_stats();
    // Odd rounds rename the key "sabay", lower the frequency of "tov" and replace the surface
    // counts, while even rounds use the plain fixture. So each model differs from the one that
    // held the same address just before, and stale entries would show in the results.
    if (round % 2 == 1) {
      for (Entry& row : rows) {
        if (row.roman == "sabay") row.roman = "sabxy";
        if (row.roman == "tov") row.frequency = 5;
      }
      stats.surface_unigrams = {{"ខ្ញុំ", 7}, {"ទៅ", 900}, {"សុខ", 1}};
    }
    auto models = make_models(rows, stats);
    ASSERT_TRUE(models);
    // Every round's model at the same address, as the allocator may place it.
    alignas(LegacyData) static unsigned char place[sizeof(LegacyData)];
    // Copies the model into the static buffer with placement new. The deleter runs only the
    // destructor, because the storage was never allocated on the heap and must not be freed.
    SharedLegacyData model(new (place) LegacyData(*models->owned),
                           [](const LegacyData* m) { m->~LegacyData(); });
    {
      DecoderConfig config = live_config();
      // The live settings give the language model no weight, so a stale term could not affect the
      // result; a weight of 1 makes it count.
      config.language_model_weight = 1;
      const WeightedSpanDecoder d(model, config);
      for (const auto& input : inputs) {
        DecodeResult fresh;
        // The new thread starts with empty memos and is joined at once, so fresh is fully written
        // before the comparison reads it.
        std::thread([&] { fresh = timeless(decode(d, models->composer, input)); }).join();
        ASSERT_EQ(timeless(decode(d, models->composer, input)), fresh) << round << " " << input;
      }
    }
    // The decoder's scope has closed by now, so this drops the last share and destroys the model.
    // The next round can then construct a new one in the same buffer without overwriting a live
    // object.
    model.reset();
  }
}

// Damages one image section at a time and checks that the matching count lookup throws an
// invariant violation carrying its own message, instead of quietly returning 0 as it does for an
// absent word.
TEST(CountLookups, ImageFaultsAreInvariantViolations) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  auto view = roman_lookup::DictionaryImageView::from_image(models->image_bytes);
  ASSERT_TRUE(view);
  // One record whose string ids point past the string table.
  const std::vector<std::uint8_t> bad_unigram = {0xF0, 0xFF, 0xFF, 0x0F, 1, 0, 0, 0};
  const std::vector<std::uint8_t> bad_bigram = {0xF0, 0xFF, 0xFF, 0x0F, 0xF0, 0xFF,
                                                0xFF, 0x0F, 1,    0,    0,    0};
  struct Case {
    std::uint32_t section;
    std::function<void(const WeightedSpanDecoder&)> lookup;
    const char* message;
  };
  const std::vector<Case> cases = {
      {21, [](const auto& d) { d.word_unigram_count("ក"); }, "dictionary image word unigram count"},
      {23, [](const auto& d) { d.corpus_word_unigram_count("ក"); },
       "dictionary image corpus word unigram count"},
      {22, [](const auto& d) { d.word_bigram_count("ក", "ខ"); },
       "dictionary image word bigram count"},
      {24, [](const auto& d) { d.corpus_word_bigram_count("ក", "ខ"); },
       "dictionary image corpus word bigram count"},
      {27, [](const auto& d) { d.tag_bigram_count("ក", "ខ"); },
       "dictionary image tag bigram count"},
  };
  for (const auto& c : cases) {
    // The sections are copied afresh from the intact image for each case, so only one is bad at a
    // time. Section numbers start at 1 and the array at 0, hence the k - 1.
    roman_lookup::DictionaryImageView::Sections sections;
    for (std::uint32_t k = 1; k <= roman_lookup::kDictionarySectionCount; ++k) {
      sections[k - 1] = view->section(k);
    }
    // Sections 21 and 23 hold counts of single words and take the shorter record; the other three
    // hold counts of pairs and take the one with two ids.
    const auto& bad = (c.section == 21 || c.section == 23) ? bad_unigram : bad_bigram;
    sections[c.section - 1] = roman_lookup::ImageBytes(bad.data(), bad.size());
    const auto data = std::make_shared<const LegacyData>(
        LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
            fixture_rows(), {}, {}, roman_lookup::DictionaryImageView(sections),
            roman_lookup::discard_stage));
    // The decoder is built outside the try block, so the violation must come from the lookup
    // itself; one thrown during construction would escape and fail the test.
    const WeightedSpanDecoder d(data, DecoderConfig{});
    try {
      c.lookup(d);
      ADD_FAILURE() << c.message << ": no violation";
    } catch (const vanterol_support::InvariantViolation& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // Absent words and pairs count 0.
  const WeightedSpanDecoder d(models->image, DecoderConfig{});
  // The pair is ordered: PRO before VB was counted 25 times, while the reverse was never counted.
  EXPECT_EQ(d.tag_bigram_count("PRO", "VB"), 25u);
  EXPECT_EQ(d.tag_bigram_count("VB", "PRO"), 0u);
  EXPECT_EQ(d.corpus_word_unigram_count("nothing"), 0u);
}

}  // namespace
}  // namespace vanterol_core::decoder::weighted_span
