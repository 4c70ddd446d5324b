/*
 * Checks the decoder's plain data types and the span proposal interface next to them. A provider
 * is used in two steps: candidate_ends tells where spans from a start may end, and propose then
 * gives texts for one exact span. The registry keeps one provider for the whole process, which is
 * why its test needs a process of its own; the other tests share no state.
 */
#include "vanterol/core/decoder/decoder_types.h"

#include <gtest/gtest.h>

#include "vanterol/core/decoder/span_proposal.h"
#include "vanterol/support/utf8.h"
#include "vanterol/testing/own_process.h"

namespace vanterol_core::decoder {
namespace {

TEST(DecoderConfig, DefaultsAndSampleRateCap) {
  const DecoderConfig config;
  EXPECT_EQ(config.max_candidates, 10u);
  EXPECT_EQ(config.legacy_limit, 15u);
  EXPECT_EQ(config.time_budget_ms, 60000u);
  EXPECT_EQ(config.candidates_per_span, 24u);
  EXPECT_EQ(config.min_confidence_bps, 6500);
  EXPECT_EQ(config.mode, DecoderMode::Legacy);
  EXPECT_FALSE(config.enforce_time_budget);
  // The setter leaves the const config alone and returns a changed one. Values above 10000 are cut
  // to 10000, and smaller ones pass through, 0 included.
  EXPECT_EQ(config.with_shadow_sample_bps(20000).shadow_sample_bps, 10000);
  EXPECT_EQ(config.with_shadow_sample_bps(0).shadow_sample_bps, 0);
  EXPECT_EQ(config.with_shadow_sample_bps(1234).shadow_sample_bps, 1234);
}

TEST(DecoderMode, DebugNames) {
  EXPECT_EQ(debug_name(DecoderMode::Legacy), "Legacy");
  EXPECT_EQ(debug_name(DecoderMode::Shadow), "Shadow");
  EXPECT_EQ(debug_name(DecoderMode::Wfst), "Wfst");
  EXPECT_EQ(debug_name(DecoderMode::Hybrid), "Hybrid");
}

TEST(DecodeResult, VisibleStrings) {
  DecodeResult empty;
  EXPECT_TRUE(empty.visible_strings().empty());
  DecodeResult two;
  two.candidates.push_back({.text = "a"});
  two.candidates.push_back({.text = "b"});
  EXPECT_EQ(two.visible_strings(), (std::vector<std::string>{"a", "b"}));
}

// A span has 2 to 12 characters, and its end may not pass the input. From start 3 the ends run
// from 3 + 2 = 5 to 3 + 12 = 15; from start 0 in an input of 5 they stop at 5; an input of 1 has
// no room for a span.
TEST(CandidateSpanEnds, Bounds) {
  EXPECT_TRUE(candidate_span_ends(0, 1).empty());
  EXPECT_EQ(candidate_span_ends(0, 5), (std::vector<std::size_t>{2, 3, 4, 5}));
  std::vector<std::size_t> expected;
  for (std::size_t e = 5; e <= 15; ++e) expected.push_back(e);
  EXPECT_EQ(candidate_span_ends(3, 100), expected);
}

// Ends are positions in the whole input, so "ttv" from start 4 ends at 7, not 3. Capitals do not
// match, and a start beyond the end gives an empty list.
TEST(StaticTestProvider, CandidateEnds) {
  const StaticTestSpanProposalProvider provider;
  const auto ends = [&](std::string_view input, std::size_t start) {
    return provider.candidate_ends(input, start, vanterol_support::to_u32(input));
  };
  EXPECT_EQ(ends("knhmttv", 0), (std::vector<std::size_t>{4}));
  EXPECT_EQ(ends("knhmttv", 4), (std::vector<std::size_t>{7}));
  EXPECT_TRUE(ends("qz", 0).empty());
  EXPECT_TRUE(ends("KNHM", 0).empty());
  EXPECT_TRUE(ends("knhm", 9).empty());
}

TEST(StaticTestProvider, ProposeExactSpanOnly) {
  const StaticTestSpanProposalProvider provider;
  const auto hits = provider.propose({.input = "salarien", .span = "salarien", .start = 0, .end = 8});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].text, "\u179F\u17B6\u179B\u17B6\u179A\u17C0\u1793");
  EXPECT_EQ(hits[0].roman, "salarien");
  EXPECT_EQ(hits[0].source, "static-test");
  EXPECT_EQ(hits[0].score, 9500);
  // One letter short of a known span gives nothing; a prefix is not completed.
  EXPECT_TRUE(provider.propose({.input = "salarie", .span = "salarie", .start = 0, .end = 7}).empty());
}

// Offers no ends and no proposals, since the registry test looks at which handle is kept and not
// at what it returns.
class CountingProvider final : public SpanProposalProvider {
 public:
  explicit CountingProvider(int id) : id(id) {}
  std::vector<std::size_t> candidate_ends(std::string_view, std::size_t,
                                          const std::u32string&) const override {
    return {};
  }
  std::vector<SpanProposal> propose(const SpanProposalRequest&) const override { return {}; }
  int id;
};

// Each test runs in its own process, so the registry starts empty here.
TEST(ProviderRegistry, FirstRegistrationWins) {
  VANTEROL_TEST_IN_OWN_PROCESS();
  EXPECT_FALSE(span_proposal_provider_is_registered());
  EXPECT_EQ(registered_span_proposal_provider(), nullptr);
  auto first = std::make_shared<CountingProvider>(1);
  auto second = std::make_shared<CountingProvider>(2);
  // Watches the second provider without keeping it alive.
  std::weak_ptr<CountingProvider> second_weak = second;
  register_span_proposal_provider(first);
  // Moved, so that the test keeps no reference of its own. If the registry held on to the losing
  // handle, second_weak would not expire. The first handle is copied instead because it is
  // compared below.
  register_span_proposal_provider(std::move(second));
  EXPECT_TRUE(span_proposal_provider_is_registered());
  EXPECT_EQ(registered_span_proposal_provider().get(), first.get());
  EXPECT_TRUE(second_weak.expired()) << "the losing handle must be released";
}

}  // namespace
}  // namespace vanterol_core::decoder
