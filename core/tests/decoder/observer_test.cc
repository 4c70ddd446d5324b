/*
 * Checks the verdict build_shadow_observation gives when it compares a legacy result with an
 * optional weighted one, and how that observation is flattened into a tab-separated row. One
 * helper builds results from bare texts and another cuts a row back into fields, so the tests
 * address columns by index. The last test covers the summary report on its own, with no
 * observation fed in.
 */
#include "vanterol/core/decoder/observer.h"

#include <gtest/gtest.h>

namespace vanterol_core::decoder::observer {
namespace {

// An empty list also gets the empty_result failure, so a test that wants an empty result without a
// failure must reset it afterwards.
DecodeResult result_of(std::vector<std::string> texts, std::string_view decoder = "legacy") {
  DecodeResult r;
  r.decoder = decoder;
  for (auto& t : texts) r.candidates.push_back({.text = std::move(t)});
  if (r.candidates.empty()) r.failure = DecodeFailure::empty_result();
  return r;
}

// Starts with one field and adds one per tab, so empty fields survive, the last included: "a\t"
// gives {"a", ""}. The column counts below rely on this.
std::vector<std::string> split_tabs(const std::string& row) {
  std::vector<std::string> fields(1);
  for (char c : row) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

TEST(ShadowObserver, Verdicts) {
  struct Case {
    std::vector<std::string> legacy, weighted;
    ShadowComparison expected;
  };
  // Several rows fit more than one verdict and fix which wins. {"x","y"} against {"y","x"} has
  // each top in the other list, yet the equal set decides; an equal top is enough even when the
  // rest differs, and two empty lists count as a match.
  const Case cases[] = {
      {{}, {}, ShadowComparison::Top1Match},
      {{"x", "y"}, {"x", "z"}, ShadowComparison::Top1Match},
      {{"x"}, {}, ShadowComparison::WfstEmpty},
      {{"x", "y"}, {"y", "x"}, ShadowComparison::SameSetDifferentOrder},
      {{"x", "y"}, {"z", "x"}, ShadowComparison::LegacyTopFoundInWfst},
      {{"x", "y"}, {"y", "z"}, ShadowComparison::WfstTopFoundInLegacy},
      {{"x"}, {"z"}, ShadowComparison::OutputMismatch},
      {{}, {"z"}, ShadowComparison::OutputMismatch},
  };
  const composer::ComposerAnalysis analysis;
  for (const auto& c : cases) {
    DecodeResult weighted = result_of(c.weighted, "weighted_span");
    weighted.failure.reset();  // an empty weighted list without a failure is "wfst_empty"
    const auto o = build_shadow_observation(DecoderMode::Shadow, "in", analysis,
                                            result_of(c.legacy), &weighted);
    EXPECT_EQ(o.comparison, c.expected)
        << testing::PrintToString(c.legacy) << " vs " << testing::PrintToString(c.weighted);
  }
}

TEST(ShadowObserver, NoWeightedResult) {
  composer::ComposerAnalysis analysis;
  analysis.chunks = {{.text = "ab", .start = 0, .end = 2, .kind = 1}};
  analysis.complete = true;
  const auto o =
      build_shadow_observation(DecoderMode::Shadow, "ab", analysis, result_of({"x"}), nullptr);
  EXPECT_EQ(o.comparison, ShadowComparison::WfstUnavailable);
  const auto fields = split_tabs(o.to_tsv_row());
  // An assertion that stops the test, because the indexing below reaches field 18 and would run
  // past a shorter vector.
  ASSERT_EQ(fields.size(), 19u);
  EXPECT_EQ(fields[0], "Shadow");
  EXPECT_EQ(fields[2], "wfst_unavailable");
  EXPECT_EQ(fields[3], "ab");
  EXPECT_EQ(fields[6], "1");
  // With a null weighted result these columns hold "-", while the last one stays empty.
  EXPECT_EQ(fields[10], "-");
  EXPECT_EQ(fields[12], "-");
  EXPECT_EQ(fields[14], "-");
  EXPECT_EQ(fields[18], "");
}

TEST(ShadowObserver, FailedWeightedResultStillFillsItsFields) {
  composer::ComposerAnalysis analysis;
  // One path of two chunks. Only the kind 2 chunk, "abc", is expected in stretch_chunks; "d" of
  // kind 1 is not.
  analysis.chunk_paths = {{{.text = "abc", .start = 0, .end = 3, .kind = 2},
                           {.text = "d", .start = 3, .end = 4, .kind = 1}}};
  DecodeResult weighted;
  weighted.decoder = "weighted_span";
  weighted.elapsed_micros = 42;
  weighted.candidates.push_back(
      {.text = "KM", .segments = {{"ab", "K", 9000}, {"cd", "M", 8000}}});
  // The failure decides the verdict although a candidate exists: "L" against "KM" would otherwise
  // be a plain mismatch.
  weighted.failure = DecodeFailure::low_confidence();
  const auto o = build_shadow_observation(DecoderMode::Hybrid, "abcd", analysis,
                                          result_of({"L"}), &weighted);
  EXPECT_EQ(o.comparison, ShadowComparison::WfstFailed);
  EXPECT_EQ(o.stretch_chunks, (std::vector<std::string>{"abc"}));
  EXPECT_TRUE(o.weighted_split);
  EXPECT_EQ(o.weighted_segment_previews, (std::vector<std::string>{"ab=>K", "cd=>M"}));
  EXPECT_EQ(o.weighted_segments.size(), 2u);
  const auto fields = split_tabs(o.to_tsv_row());
  ASSERT_EQ(fields.size(), 19u);
  EXPECT_EQ(fields[8], "ab=>K|cd=>M");
  EXPECT_EQ(fields[10], "42");
  EXPECT_EQ(fields[12], "low_confidence");
  EXPECT_EQ(fields[14], "KM");
  EXPECT_EQ(fields[18], "KM");
}

TEST(ShadowObserver, SanitizesTabsAndLineEnds) {
  // Each tab, line feed and carriage return becomes one space. A raw tab would shift every later
  // column and break the count of 19.
  const auto o = build_shadow_observation(DecoderMode::Legacy, "a\tb\nc\rd", {}, result_of({}),
                                          nullptr);
  const auto fields = split_tabs(o.to_tsv_row());
  ASSERT_EQ(fields.size(), 19u);
  EXPECT_EQ(fields[1], "a b c d");
  EXPECT_EQ(format_failure(DecodeFailure::error("a\tb")), "error:a b");
  EXPECT_EQ(format_failure(DecodeFailure::timeout()), "timeout");
  EXPECT_EQ(format_failure(DecodeFailure::unavailable()), "unavailable");
  EXPECT_EQ(format_failure(DecodeFailure::empty_result()), "empty_result");
}

TEST(ShadowObserver, TopCandidatesAndMembershipUseFirstFive) {
  // Six candidates, one more than the observation keeps, so the membership flag and the verdict
  // can disagree about "f".
  const auto legacy = result_of({"a", "b", "c", "d", "e", "f"});
  auto weighted = result_of({"f"}, "weighted_span");
  const auto o = build_shadow_observation(DecoderMode::Shadow, "x", {}, legacy, &weighted);
  EXPECT_EQ(o.legacy_candidates.size(), 5u);
  EXPECT_FALSE(o.weighted_top_in_legacy);  // "f" is the sixth legacy candidate
  EXPECT_EQ(o.comparison, ShadowComparison::WfstTopFoundInLegacy);  // whole lists here
}

TEST(ShadowSummary, ZeroReport) {
  // The comparison is exact, so line order, key names and the final newline are all fixed: a
  // total, then one counter for each verdict used above.
  const std::string report = ShadowSummary{}.format_report();
  EXPECT_EQ(report,
            "summary.total=0\nsummary.top1_match=0\nsummary.same_set_different_order=0\n"
            "summary.legacy_top_found_in_wfst=0\nsummary.wfst_top_found_in_legacy=0\n"
            "summary.wfst_empty=0\nsummary.wfst_failed=0\nsummary.wfst_unavailable=0\n"
            "summary.output_mismatch=0\n");
}

}  // namespace
}  // namespace vanterol_core::decoder::observer
