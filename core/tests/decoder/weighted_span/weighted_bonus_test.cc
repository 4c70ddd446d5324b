// The segmentation bonuses that rank whole-input hypotheses: anchored items,
// proposal items, whole-dictionary and exact items each carry their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>

#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/support/utf8.h"
#include "weighted_span_fixture.h"

namespace vanterol_core::decoder::weighted_span {
namespace {

using composer::ComposerAnalysis;
using testing::fixture_rows;
using testing::fixture_stats;
using testing::make_models;

// A budget that cannot run out, enforced or not.
DecoderConfig generous(bool enforce, std::uint8_t provider = proposal_source::None) {
  DecoderConfig c;
  c.time_budget_ms = std::numeric_limits<std::size_t>::max() / 2000;
  c.enforce_time_budget = enforce;
  c.proposal_source = provider;
  return c;
}

// The segmentation part that extending the empty item with the first reading
// of each range gives, without any bonus.
std::int32_t plain_segmentation(const WeightedSpanDecoder& d, const ComposerAnalysis& analysis,
                                const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  const std::u32string chars = vanterol_support::to_u32(analysis.normalized);
  BeamItem item;
  for (const auto& [start, end] : ranges) {
    const std::string text = vanterol_support::to_utf8(chars.substr(start, end - start));
    const auto spans = d.rerank_span_candidates(start, end, text);
    if (spans.empty()) ADD_FAILURE() << "no reading of " << text;
    if (spans.empty()) return 0;
    item = d.extend_beam(item, spans.front(), {}, analysis);
  }
  return item.segmentation_score;
}

class WeightedBonus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rows = fixture_rows();
    // A whole-input word of 8 chars that the test provider also proposes, and
    // one of 4 chars.
    rows.push_back({"salarien", "\u179F\u17B6\u179B\u17B6\u179A\u17C0\u1793", 50, "km"});
    rows.push_back({"knhm", "\u1781\u17D2\u1789\u17BB\u17C6", 50, "km"});
    models_ = make_models(rows, fixture_stats());
    ASSERT_TRUE(models_);
  }
  std::unique_ptr<testing::FixtureModels> models_;
};

TEST_F(WeightedBonus, AChunkPathAnchorItemGetsItsBonusAndOnePerWord) {
  // "knhom" (5 chars) and "tov" (3 chars): the anchors of the only path.
  const WeightedSpanDecoder d(models_->owned, generous(false));
  const ComposerAnalysis analysis = models_->composer.analyze("knhomtov");
  ASSERT_EQ(analysis.chunk_paths.size(), 1u);
  const auto items = d.decode_with_anchors({}, analysis, vanterol_support::to_u32("knhomtov"),
                                           DecodeClock::now());
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].spans.size(), 2u);
  EXPECT_EQ(items[0].segmentation_score,
            plain_segmentation(d, analysis, {{0, 5}, {5, 8}}) + 24000 + 8000 + 4000);
}

TEST_F(WeightedBonus, ALongChunkAnchorItemGetsItsBonus) {
  // One word and no chunk path: with the budget enforced the long chunk is
  // the anchor.
  const WeightedSpanDecoder d(models_->owned, generous(true));
  const ComposerAnalysis analysis = models_->composer.analyze("khmer");
  ASSERT_TRUE(analysis.chunk_paths.empty());
  const auto items = d.decode_with_anchors({}, analysis, vanterol_support::to_u32("khmer"),
                                           DecodeClock::now());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].segmentation_score, plain_segmentation(d, analysis, {{0, 5}}) + 12000);
}

TEST_F(WeightedBonus, ALongChunkAnchorReachesTheEndOverAShortGap) {
  // "phsar" and 2 unsegmentable chars: the anchor is stretched to the end, as
  // a range of 2 chars on its own could not be read.
  const WeightedSpanDecoder d(models_->owned, generous(true));
  const ComposerAnalysis analysis = models_->composer.analyze("phsarxy");
  ASSERT_EQ(analysis.chunks.size(), 1u);
  ASSERT_TRUE(analysis.chunk_paths.empty());
  const auto items = d.decode_with_anchors({}, analysis, vanterol_support::to_u32("phsarxy"),
                                           DecodeClock::now());
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].spans.size(), 1u);
  EXPECT_EQ(items[0].end, 7u);
}

TEST_F(WeightedBonus, AShortGapBetweenLongChunksIsReadWithTheLaterAnchor) {
  // Two long chunks around a stretch of one or two letters no word covers:
  // alone, the stretch would be a range too short to read and the decode
  // would give nothing; closed into the later chunk, both anchors read.
  const WeightedSpanDecoder d(models_->owned, generous(true));
  for (const std::string gap : {"x", "xy"}) {
    SCOPED_TRACE(gap);
    const std::size_t later = 5 + gap.size();
    ComposerAnalysis analysis;
    analysis.normalized = "phsar" + gap + "khmer";
    analysis.chunks = {{"phsar", 0, 5, composer::ComposerChunk::kWord},
                       {"khmer", later, later + 5, composer::ComposerChunk::kWord}};
    const auto items = d.decode_with_anchors({}, analysis,
                                             vanterol_support::to_u32(analysis.normalized),
                                             DecodeClock::now());
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].spans.size(), 2u);
    EXPECT_EQ(items[0].spans[0].end, 5u);
    EXPECT_EQ(items[0].spans[1].start, 5u);
    EXPECT_EQ(items[0].end, later + 5);
  }
}

// The bonus of each single-span item: its segmentation part beyond what the
// span alone gives.
std::multiset<std::int32_t> single_span_bonuses(const WeightedSpanDecoder& d,
                                                const composer::ComposerTable& composer,
                                                std::string_view input) {
  const ComposerAnalysis analysis = composer.analyze(input);
  const HistoryMap history;
  const auto items = d.decode_with_beam(DecodeRequest{input, history, analysis}, DecodeClock::now());
  std::multiset<std::int32_t> bonuses;
  for (const BeamItem& item : items) {
    if (item.spans.size() != 1) continue;
    bonuses.insert(item.segmentation_score -
                   d.extend_beam(BeamItem{}, item.spans[0], history, analysis).segmentation_score);
  }
  return bonuses;
}

TEST_F(WeightedBonus, ProposalWholeDictionaryAndExactItemsEachCarryTheirBonus) {
  const WeightedSpanDecoder d(models_->owned, generous(true, proposal_source::StaticTest));
  ASSERT_NE(d.provider(), nullptr);
  const auto bonuses = single_span_bonuses(d, models_->composer, "salarien");
  EXPECT_GE(bonuses.count(18000), 1u) << "the proposal beam's item";
  EXPECT_GE(bonuses.count(26000), 1u) << "the whole-dictionary item";
  EXPECT_GE(bonuses.count(30000), 1u) << "the exact whole input";
}

TEST_F(WeightedBonus, AFourCharWholeInputIsNoWholeDictionaryItem) {
  const WeightedSpanDecoder d(models_->owned, generous(true, proposal_source::StaticTest));
  const auto bonuses = single_span_bonuses(d, models_->composer, "knhm");
  EXPECT_GE(bonuses.count(18000), 1u) << "the proposal beam's item";
  EXPECT_GE(bonuses.count(30000), 1u) << "the exact whole input";
  EXPECT_EQ(bonuses.count(26000), 0u);
}

}  // namespace
}  // namespace vanterol_core::decoder::weighted_span
