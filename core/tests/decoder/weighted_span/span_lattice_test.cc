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
  // (The texts run on past the ends shown, so that the beam can go on from
  // them.)
  lattice = lattice_of(live, plain("abcdefghij"));
  ASSERT_TRUE(lattice);
  ASSERT_EQ(lattice->size(), 10u);
  EXPECT_EQ(ends_of(*lattice)[0], (std::set<std::size_t>{3, 4, 5, 6}));
  EXPECT_TRUE((*lattice)[8].empty());
  EXPECT_TRUE((*lattice)[9].empty());

  // A 2-char word chunk adds its pair end; on a 2-char input it is the only span.
  ComposerAnalysis pair = plain("ab");
  pair.chunks = {chunk(0, 2, ComposerChunk::kWord)};
  lattice = lattice_of(live, pair);
  ASSERT_TRUE(lattice);
  EXPECT_EQ(ends_of(*lattice)[0], (std::set<std::size_t>{2}));
  lattice = lattice_of(live, plain("ab"));
  EXPECT_EQ(ends_of(*lattice), (std::vector<std::set<std::size_t>>{{}, {}}));

  // A path chunk of kind 2 over 0..6 of 10 chars: ends 5, 6 and 7, no fallback.
  ComposerAnalysis stretch = plain("abcdefghij");
  stretch.chunk_paths = {
      {chunk(0, 6, ComposerChunk::kUnsegmented), chunk(6, 10, ComposerChunk::kWord)}};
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
  EXPECT_EQ(ends_of(*lattice_of(longest, plain("abcdefghij")))[0], (std::set<std::size_t>{6}));
  // Of 8 chars, that span ends where no span goes on to the end: none is kept.
  EXPECT_TRUE((*lattice_of(longest, plain("abcdefgh")))[0].empty());
}

TEST(BuildSpanLattice, NoSpanContainsASeparator) {
  const auto models = make_models(prefix_rows(), {});
  ASSERT_TRUE(models);
  DecoderConfig config = testing::live_config();
  config.time_budget_ms = 1000000;
  const WeightedSpanDecoder live(models->owned, config);

  // Fallback lengths stop before the space; the 2-letter piece after it is
  // read whole.
  // (From 7 and 8 no span goes on to the end, so none ends there.)
  const ComposerAnalysis spaced = plain("abcabcdef ab");
  auto lattice = lattice_of(live, spaced);
  ASSERT_TRUE(lattice);
  const auto ends = ends_of(*lattice);
  EXPECT_EQ(ends[0], (std::set<std::size_t>{3, 4, 5, 6}));
  EXPECT_EQ(ends[3], (std::set<std::size_t>{6, 9}));
  EXPECT_TRUE(ends[9].empty());
  EXPECT_EQ(ends[10], (std::set<std::size_t>{12}));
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

// The lattice of a text without chunks as read in full: at every position,
// every fallback length's best readings, best first, cut.
SpanLattice full_lattice(const WeightedSpanDecoder& d, const std::string& text) {
  const DecoderConfig& c = d.config();
  const std::size_t n = text.size();
  const std::size_t cut = std::min<std::size_t>(std::max<std::size_t>(c.candidates_per_span, 1), 12);
  SpanLattice full(n);
  for (std::size_t i = 0; i + 2 < n; ++i) {
    const std::size_t ends = std::max<std::size_t>(c.max_ends_per_start, 1);
    std::size_t taken = 0;
    for (std::size_t len = std::min(n - i, c.max_span_chars); len >= 3 && taken < ends;
         --len, ++taken) {
      for (SpanCandidate& r : d.rerank_span_candidates(i, i + len, text.substr(i, len))) {
        full[i].push_back(std::move(r));
      }
    }
    std::stable_sort(full[i].begin(), full[i].end(), span_candidate_before);
    if (full[i].size() > cut) full[i].resize(cut);
  }
  return full;
}

// Only what the beam can extend to the end is read: a position that a chain
// of readings from the start reaches, and then every reading of it that ends
// where a chain can go on to the end (in a text without chunks, anywhere but
// one or two letters before the end), as in full, the cut included.
TEST(BuildSpanLattice, ReadsWhatTheBeamCanExtendAsInFull) {
  const auto models = make_models(prefix_rows(), {});
  ASSERT_TRUE(models);
  bool position_left = false;
  bool reading_left = false;
  bool reading_kept_for_cut = false;
  for (const std::size_t per_span : {24, 2, 3, 4, 5, 6}) {
    DecoderConfig config = testing::live_config();
    config.candidates_per_span = per_span;
    const WeightedSpanDecoder live(models->owned, config);
    for (const std::string input : {"abcdefgh", "abcabcdefgh", "bcdefghab"}) {
      const std::size_t n = input.size();
      const auto lattice = lattice_of(live, plain(input));
      ASSERT_TRUE(lattice);
      const SpanLattice full = full_lattice(live, input);
      auto goes_on = [&](std::size_t end) { return end == n || end + 2 < n; };
      auto on_going = [&](const std::vector<SpanCandidate>& at) {
        std::vector<std::pair<std::string, std::size_t>> out;
        for (const SpanCandidate& c : at) {
          if (goes_on(c.end)) out.emplace_back(c.text, c.end);
        }
        return out;
      };
      std::set<std::size_t> reached{0};
      for (std::size_t i = 0; i < n; ++i) {
        const std::string where = input + " " + std::to_string(per_span) + " " + std::to_string(i);
        if (!reached.contains(i) || !goes_on(i)) {
          EXPECT_TRUE((*lattice)[i].empty()) << where;
          position_left |= !full[i].empty();
          continue;
        }
        EXPECT_EQ(on_going((*lattice)[i]), on_going(full[i])) << where;
        for (const SpanCandidate& c : (*lattice)[i]) {
          EXPECT_NE(std::find(full[i].begin(), full[i].end(), c), full[i].end()) << where;
          reading_kept_for_cut |= !goes_on(c.end);
          reached.insert(c.end);
        }
        reading_left |= (*lattice)[i].size() < full[i].size();
      }
    }
  }
  EXPECT_TRUE(position_left);
  EXPECT_TRUE(reading_left);
  EXPECT_TRUE(reading_kept_for_cut);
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
    const auto lattice = lattice_of(d, plain("abcdefghij"));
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
