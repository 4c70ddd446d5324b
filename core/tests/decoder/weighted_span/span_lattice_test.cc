// The span lattice, provider proposals and the proposal cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/support/utf8.h"
#include "weighted_span_fixture.h"

namespace vanterol_core::decoder::weighted_span {
namespace {

using composer::ComposerAnalysis;
using composer::ComposerChunk;
using testing::fixture_rows;
using testing::fixture_stats;
using testing::make_models;

ComposerChunk chunk(std::size_t start, std::size_t end, std::uint8_t kind) {
  return ComposerChunk{"", start, end, kind};
}

ComposerAnalysis plain(std::string text) {
  ComposerAnalysis a;
  a.normalized = std::move(text);
  return a;
}

// Ends of the candidates at each position.
std::vector<std::set<std::size_t>> ends_of(const SpanLattice& lattice) {
  std::vector<std::set<std::size_t>> out;
  for (const auto& at : lattice) {
    out.emplace_back();
    for (const auto& c : at) out.back().insert(c.end);
  }
  return out;
}

std::optional<SpanLattice> lattice_of(const WeightedSpanDecoder& d, const ComposerAnalysis& a) {
  return d.build_span_lattice(a, vanterol_support::to_u32(a.normalized), DecodeClock::now());
}

// Every prefix of "abcdefgh" from 2 chars on is a word, so the tried lengths
// show in the lattice.
std::vector<roman_lookup::Entry> prefix_rows() {
  std::vector<roman_lookup::Entry> rows;
  const std::string word = "abcdefgh";
  for (std::size_t len = 2; len <= word.size(); ++len) {
    rows.push_back({word.substr(0, len), "w" + std::to_string(len), 10, "km"});
  }
  return rows;
}

TEST(BuildSpanLattice, SpanLengths) {
  const auto models = make_models(prefix_rows(), {});
  ASSERT_TRUE(models);
  DecoderConfig config = testing::live_config();
  config.time_budget_ms = 1000000;
  config.reranked_per_span = 1;
  const WeightedSpanDecoder live(models->owned, config);

  // Empty input: present, no elements.
  auto lattice = lattice_of(live, plain(""));
  ASSERT_TRUE(lattice);
  EXPECT_TRUE(lattice->empty());

  // No chunks: 6, 5, 4 and 3 chars from 0; nothing where 2 or fewer remain.
  lattice = lattice_of(live, plain("abcdefgh"));
  ASSERT_TRUE(lattice);
  ASSERT_EQ(lattice->size(), 8u);
  EXPECT_EQ(ends_of(*lattice)[0], (std::set<std::size_t>{3, 4, 5, 6}));
  EXPECT_TRUE((*lattice)[6].empty());
  EXPECT_TRUE((*lattice)[7].empty());

  // A 2-char word chunk adds its pair end; on a 2-char input it is the only span.
  ComposerAnalysis pair = plain("ab");
  pair.chunks = {chunk(0, 2, ComposerChunk::kWord)};
  lattice = lattice_of(live, pair);
  ASSERT_TRUE(lattice);
  EXPECT_EQ(ends_of(*lattice)[0], (std::set<std::size_t>{2}));
  lattice = lattice_of(live, plain("ab"));
  EXPECT_EQ(ends_of(*lattice), (std::vector<std::set<std::size_t>>{{}, {}}));

  // A path chunk of kind 2 over 0..6 of 8 chars: ends 5, 6 and 7, no fallback.
  ComposerAnalysis stretch = plain("abcdefgh");
  stretch.chunk_paths = {
      {chunk(0, 6, ComposerChunk::kUnsegmented), chunk(6, 8, ComposerChunk::kWord)}};
  lattice = lattice_of(live, stretch);
  ASSERT_TRUE(lattice);
  EXPECT_EQ(ends_of(*lattice)[0], (std::set<std::size_t>{5, 6, 7}));
  // Path ends count only with the budget enforced.
  config.enforce_time_budget = false;
  const WeightedSpanDecoder unbounded(models->owned, config);
  EXPECT_EQ(ends_of(*lattice_of(unbounded, stretch))[0], (std::set<std::size_t>{3, 4, 5, 6}));

  // max_ends_per_start 0 acts as 1: the longest length only.
  config.max_ends_per_start = 0;
  const WeightedSpanDecoder longest(models->owned, config);
  EXPECT_EQ(ends_of(*lattice_of(longest, plain("abcdefgh")))[0], (std::set<std::size_t>{6}));
}

TEST(BuildSpanLattice, NoSpanContainsASeparator) {
  const auto models = make_models(prefix_rows(), {});
  ASSERT_TRUE(models);
  DecoderConfig config = testing::live_config();
  config.time_budget_ms = 1000000;
  const WeightedSpanDecoder live(models->owned, config);

  // Fallback lengths stop before the space; the 2-letter piece after it is
  // read whole.
  const ComposerAnalysis spaced = plain("abcdefgh ab");
  auto lattice = lattice_of(live, spaced);
  ASSERT_TRUE(lattice);
  const auto ends = ends_of(*lattice);
  EXPECT_EQ(ends[0], (std::set<std::size_t>{3, 4, 5, 6}));
  EXPECT_EQ(ends[3], (std::set<std::size_t>{6, 7, 8}));
  EXPECT_TRUE(ends[8].empty());
  EXPECT_EQ(ends[9], (std::set<std::size_t>{11}));
  for (std::size_t i = 0; i < lattice->size(); ++i) {
    for (const auto& c : (*lattice)[i]) {
      EXPECT_EQ(c.roman.find_first_of(" ,"), std::string::npos) << i << " " << c.roman;
    }
  }

  // A path chunk that runs over a trailing comma keeps only its ends before it.
  ComposerAnalysis stretch = plain("abcdefg,");
  stretch.chunk_paths = {{chunk(0, 8, ComposerChunk::kUnsegmented)}};
  lattice = lattice_of(live, stretch);
  ASSERT_TRUE(lattice);
  EXPECT_EQ(ends_of(*lattice)[0], (std::set<std::size_t>{7}));
}

// A position is read only when a chain of readings from the start reaches
// it, and then as in full: as the same text read from its own start.
TEST(BuildSpanLattice, ReadsOnlyReachedPositionsInFull) {
  const auto models = make_models(prefix_rows(), {});
  ASSERT_TRUE(models);
  DecoderConfig config = testing::live_config();
  config.time_budget_ms = 1000000;
  const WeightedSpanDecoder live(models->owned, config);
  bool skipped = false;
  for (const std::string input : {"abcdefgh", "abcabcdefgh", "bcdefghab"}) {
    const auto lattice = lattice_of(live, plain(input));
    ASSERT_TRUE(lattice);
    std::set<std::size_t> reached{0};
    for (std::size_t i = 0; i < input.size(); ++i) {
      const auto alone = lattice_of(live, plain(input.substr(i)));
      ASSERT_TRUE(alone);
      const std::vector<SpanCandidate>& at = (*lattice)[i];
      const std::vector<SpanCandidate>& full = (*alone)[0];
      if (!reached.contains(i)) {
        EXPECT_TRUE(at.empty()) << input << " " << i;
        skipped |= !full.empty();
        continue;
      }
      ASSERT_EQ(at.size(), full.size()) << input << " " << i;
      for (std::size_t k = 0; k < at.size(); ++k) {
        EXPECT_EQ(at[k].text, full[k].text) << input << " " << i;
        EXPECT_EQ(at[k].score, full[k].score) << input << " " << i;
        EXPECT_EQ(at[k].end, full[k].end + i) << input << " " << i;
        reached.insert(at[k].end);
      }
    }
  }
  // Some position left unread has readings of its own.
  EXPECT_TRUE(skipped);
}

TEST(BuildSpanLattice, PerPositionCut) {
  const auto models = make_models(prefix_rows(), {});
  ASSERT_TRUE(models);
  struct Case {
    std::size_t per_span;
    std::size_t kept;
  };
  for (const Case c : {Case{0, 1}, Case{2, 2}, Case{40, 4}}) {
    DecoderConfig config;
    config.candidates_per_span = c.per_span;
    config.max_span_chars = 6;
    config.max_ends_per_start = 4;
    const WeightedSpanDecoder d(models->owned, config);
    const auto lattice = lattice_of(d, plain("abcdefgh"));
    ASSERT_TRUE(lattice);
    EXPECT_EQ((*lattice)[0].size(), c.kept) << c.per_span;
    EXPECT_TRUE(std::is_sorted((*lattice)[0].begin(), (*lattice)[0].end(), span_candidate_before));
  }
}

TEST(BuildSpanLattice, BudgetZeroAbandonsOnlyWhenEnforced) {
  const auto models = make_models(prefix_rows(), {});
  ASSERT_TRUE(models);
  DecoderConfig config;
  config.time_budget_ms = 0;
  config.enforce_time_budget = true;
  const WeightedSpanDecoder enforced(models->owned, config);
  const auto past = DecodeClock::now() - std::chrono::milliseconds(1);
  const ComposerAnalysis a = plain("abcdefgh");
  EXPECT_FALSE(enforced.build_span_lattice(a, vanterol_support::to_u32(a.normalized), past));
  config.enforce_time_budget = false;
  const WeightedSpanDecoder relaxed(models->owned, config);
  EXPECT_TRUE(relaxed.build_span_lattice(a, vanterol_support::to_u32(a.normalized), past));
}

// ---------------------------------------------------------------------------

TEST(ProposalToSpanCandidate, WorkedExamples) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  for (const auto& data : {models->owned, models->image}) {
    ASSERT_EQ(data->target_frequency_for("សុខ"), 100u);
    const SpanProposal unknown{"ឃឃឃ", "abcd", "test", 9500};
    auto c = proposal_to_span_candidate(unknown, 2, 6, "abcd", *data);
    EXPECT_EQ(c.score, 880 + 4940 + 83 + 3200);
    EXPECT_EQ(c.score, 9103);
    EXPECT_DOUBLE_EQ(c.similarity, 0.95);
    EXPECT_FALSE(c.lexicon_verified);
    EXPECT_TRUE(c.from_model);
    EXPECT_EQ(c.confidence_bps, 9103);
    EXPECT_EQ(c.canonical_roman, "abcd");
    EXPECT_EQ(c.roman, "abcd");
    EXPECT_FALSE(c.first_tag);

    const SpanProposal known{"សុខ", "", "test", 9500};
    c = proposal_to_span_candidate(known, 2, 6, "soki", *data);
    EXPECT_EQ(c.score, 9574);
    EXPECT_TRUE(c.lexicon_verified);
    EXPECT_EQ(c.canonical_roman, "soki");  // empty proposal roman: the span

    const SpanProposal over{"ឃឃឃ", "x", "test", 12000};
    c = proposal_to_span_candidate(over, 0, 1, "x", *data);
    EXPECT_EQ(c.score, 220 + 5200 + 83 + 3200);
    EXPECT_DOUBLE_EQ(c.similarity, 1.0);
    const SpanProposal zero{"ឃឃឃ", "x", "test", 0};
    EXPECT_EQ(proposal_to_span_candidate(zero, 0, 1, "x", *data).score, 220 + 83 + 3200);
  }
}

// A provider whose behaviour each test scripts. It is registered once per
// process; decoders built with proposal source 2 get it.
class ScriptedProvider final : public SpanProposalProvider {
 public:
  using Propose = std::function<std::vector<SpanProposal>(const SpanProposalRequest&)>;

  std::vector<std::size_t> candidate_ends(std::string_view, std::size_t start,
                                          const std::u32string& chars) const override {
    return start == 0 ? std::vector<std::size_t>{chars.size()} : std::vector<std::size_t>{};
  }
  std::vector<SpanProposal> propose(const SpanProposalRequest& request) const override {
    calls.fetch_add(1);
    Propose f;
    {
      std::lock_guard lock(mutex);
      f = script;
    }
    return f ? f(request) : std::vector<SpanProposal>{};
  }
  void set(Propose f) {
    std::lock_guard lock(mutex);
    script = std::move(f);
    calls = 0;
  }

  mutable std::atomic<int> calls{0};
  mutable std::mutex mutex;
  Propose script;
};

std::shared_ptr<ScriptedProvider> scripted() {
  static const auto provider = [] {
    auto p = std::make_shared<ScriptedProvider>();
    register_span_proposal_provider(p);
    return p;
  }();
  return provider;
}

// Under ctest every test has a process of its own; a run of the whole
// binary in one process may have registered another provider first.
bool scripted_is_registered() {
  const auto mine = scripted();
  return registered_span_proposal_provider() == mine;
}

#define REQUIRE_SCRIPTED_PROVIDER() \
  if (!scripted_is_registered()) GTEST_SKIP() << "another provider was registered first"

TEST(WeightedSpanDecoder, ProviderFollowsProposalSource) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  REQUIRE_SCRIPTED_PROVIDER();
  DecoderConfig config;
  config.proposal_source = 0;
  EXPECT_EQ(WeightedSpanDecoder(models->owned, config).provider(), nullptr);
  config.proposal_source = 1;
  const WeightedSpanDecoder own(models->owned, config);
  EXPECT_NE(dynamic_cast<const StaticTestSpanProposalProvider*>(own.provider().get()), nullptr);
  EXPECT_NE(own.provider(), WeightedSpanDecoder(models->owned, config).provider());
  for (std::uint8_t source : {2, 7, 255}) {
    config.proposal_source = source;
    EXPECT_EQ(WeightedSpanDecoder(models->owned, config).provider().get(), scripted().get());
  }
}

TEST(ProposedSpanCandidates, CachesNonEmptyAnswers) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  REQUIRE_SCRIPTED_PROVIDER();
  DecoderConfig config;
  config.proposal_source = proposal_source::Registered;
  const WeightedSpanDecoder d(models->owned, config);
  auto& p = *scripted();

  p.set([](const SpanProposalRequest& r) {
    return std::vector<SpanProposal>{{"", "skip", "t", 9000},
                                     {"ក" + std::string(r.span), "", "t", 9000}};
  });
  const auto first = d.proposed_span_candidates(0, 2, "ab", "abc");
  ASSERT_EQ(first.size(), 1u);  // the empty text is dropped
  EXPECT_EQ(first[0].text, "កab");
  EXPECT_EQ(p.calls, 1);
  EXPECT_EQ(d.proposed_span_candidates(0, 2, "ab", "abc"), first);
  EXPECT_EQ(p.calls, 1) << "a second ask must come from the cache";
  d.proposed_span_candidates(1, 3, "bc", "abc");
  EXPECT_EQ(p.calls, 2);

  p.set([](const SpanProposalRequest&) { return std::vector<SpanProposal>{}; });
  EXPECT_TRUE(d.proposed_span_candidates(0, 1, "x", "x").empty());
  EXPECT_TRUE(d.proposed_span_candidates(0, 1, "x", "x").empty());
  EXPECT_EQ(p.calls, 2) << "an empty answer is asked for again";
  EXPECT_EQ(d.proposal_cache().size(), 2u);

  // The 65th distinct answer empties the cache first.
  p.set([](const SpanProposalRequest& r) {
    return std::vector<SpanProposal>{{"ក" + std::string(r.span), "", "t", 9000}};
  });
  for (std::size_t i = 0; d.proposal_cache().size() < ProposalCache::kCapacity; ++i) {
    d.proposed_span_candidates(i, i + 1, "s" + std::to_string(i), "many");
  }
  d.proposed_span_candidates(500, 501, "last", "many");
  EXPECT_EQ(d.proposal_cache().size(), 1u);
}

TEST(ProposedSpanCandidates, NoProviderNoCache) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  const WeightedSpanDecoder d(models->owned, DecoderConfig{});
  EXPECT_TRUE(d.proposed_span_candidates(0, 4, "knhm", "knhm").empty());
  EXPECT_EQ(d.proposal_cache().size(), 0u);
}

TEST(ProposedSpanCandidates, BlockingProviderDoesNotBlockCacheReaders) {
  const auto models = make_models(fixture_rows(), fixture_stats());
  ASSERT_TRUE(models);
  REQUIRE_SCRIPTED_PROVIDER();
  DecoderConfig config;
  config.proposal_source = proposal_source::Registered;
  const WeightedSpanDecoder d(models->owned, config);
  auto& p = *scripted();

  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  p.set([&](const SpanProposalRequest& r) {
    if (r.span == "slow") {
      std::unique_lock lock(m);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return std::vector<SpanProposal>{{"ក" + std::string(r.span), "", "t", 9000}};
  });
  ASSERT_EQ(d.proposed_span_candidates(0, 4, "fast", "fast").size(), 1u);

  std::thread slow([&] { d.proposed_span_candidates(0, 4, "slow", "slow"); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  auto reader = std::async(std::launch::async,
                           [&] { return d.proposed_span_candidates(0, 4, "fast", "fast"); });
  const bool finished = reader.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  slow.join();
  ASSERT_TRUE(finished) << "a cache lookup waited for the provider";
  EXPECT_EQ(reader.get().size(), 1u);
  EXPECT_EQ(p.calls, 2);
}

}  // namespace
}  // namespace vanterol_core::decoder::weighted_span
