// The weighted span decoder: reads an analysed romanised input as a sequence
// of spans, each written by one lexicon word (or a provider's proposal),
// builds a lattice of scored span readings and beam-searches it for the best
// segmentations of the whole input.
//
// A decoder is built once per engine and shared read-only by every caller;
// `decode` may run on several threads at once. The proposal cache is the only
// mutable part and has its own lock.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/composer/composer_analysis.h"
#include "vanterol/core/decoder/weighted_span/beam_item.h"
#include "vanterol/core/decoder/decoder_types.h"
#include "vanterol/core/decoder/proposal_cache.h"
#include "vanterol/core/decoder/span_proposal.h"
#include "vanterol/core/decoder/weighted_span/span_scoring.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"

namespace vanterol_core::decoder::weighted_span {

using roman_lookup::LegacyData;
using roman_lookup::RankedEntryView;
using roman_lookup::SharedLegacyData;

// What retrieval learnt about one entry for one span.
struct RetrievalSignals {
  std::uint64_t gram_hits = 0;  // gram-key postings that listed the entry (full pass only)
  bool key_exact = false;       // listed under the exact key equal to the retrieval key
  bool exact = false;           // listed under the exact key of some search variant
  bool alias = false;           // listed under the alias key of some search variant

  friend bool operator==(const RetrievalSignals&, const RetrievalSignals&) = default;
};

struct RetrievalHit {
  std::size_t entry_id = 0;
  RetrievalSignals signals;

  friend bool operator==(const RetrievalHit&, const RetrievalHit&) = default;
};

// The order of retrieval hits (less means `a` first): key_exact, exact,
// alias, more gram hits, higher frequency, then the smaller canonical roman,
// target and frequency language; full ties by ascending entry id.
std::weak_ordering compare_retrieval_hits(const RetrievalHit& a, const RetrievalHit& b,
                                          const LegacyData& data);

// Scores one entry for the span `start`..`end` (text `span`) against the
// span's search variants; nothing when the entry is too weak a match.
std::optional<SpanCandidate> score_span_candidate(std::size_t start, std::size_t end,
                                                  std::string_view span,
                                                  const RankedEntryView& entry,
                                                  const std::vector<std::string>& variants,
                                                  bool exact, bool alias);

// A provider's proposal as a span candidate.
SpanCandidate proposal_to_span_candidate(const SpanProposal& proposal, std::size_t start,
                                         std::size_t end, std::string_view span,
                                         const LegacyData& data);

// For each input char position, the span candidates starting there. A
// position that no chain of candidates (and separators) leads to from the
// start, or on from to the end, is left empty; so is a candidate that ends
// where no chain goes on, unless it may push out one that does.
using SpanLattice = std::vector<std::vector<SpanCandidate>>;

using DecodeClock = std::chrono::steady_clock;

// Process-wide count of `decode` calls.
std::uint64_t weighted_span_decode_calls();
void reset_weighted_span_decode_calls();

class WeightedSpanDecoder {
 public:
  // The provider follows `config.proposal_source`: 0 none, 1 a test provider
  // of this decoder's own, any other value the registered provider if there
  // is one now.
  WeightedSpanDecoder(SharedLegacyData data, DecoderConfig config);

  WeightedSpanDecoder(const WeightedSpanDecoder&) = delete;
  WeightedSpanDecoder& operator=(const WeightedSpanDecoder&) = delete;

  const DecoderConfig& config() const { return config_; }
  const LegacyData& data() const { return *data_; }
  const SharedSpanProposalProvider& provider() const { return provider_; }
  const ProposalCache& proposal_cache() const { return proposal_cache_; }

  // Sizes the calling thread's retrieval scratch for this decoder's entries
  // (the constructor does so for the thread that builds it).
  void prepare_thread() const;

  // --- Span retrieval and scoring.

  // The best readings of one span, best first, at most `reranked_per_span`.
  std::vector<SpanCandidate> rerank_span_candidates(std::size_t start, std::size_t end,
                                                    std::string_view span) const;
  // Lexicon entries for a span's search variants, best first, cut.
  std::vector<RetrievalHit> retrieve_candidates(const std::vector<std::string>& variants,
                                                std::string_view key) const;

  // --- Lattice and proposals.

  // Nothing when the time budget ran out while building.
  std::optional<SpanLattice> build_span_lattice(const composer::ComposerAnalysis& analysis,
                                                const std::u32string& chars,
                                                DecodeClock::time_point started) const;
  // The provider's readings of one span, through the cache; not sorted.
  std::vector<SpanCandidate> proposed_span_candidates(std::size_t start, std::size_t end,
                                                      std::string_view span,
                                                      std::string_view input) const;

  // --- Beam search and decoding.

  DecodeResult decode(const DecodeRequest& request) const;
  std::vector<BeamItem> decode_with_beam(const DecodeRequest& request,
                                         DecodeClock::time_point started) const;
  BeamItem extend_beam(const BeamItem& item, const SpanCandidate& span, const HistoryMap& history,
                       const composer::ComposerAnalysis& analysis) const;
  std::vector<BeamItem> decode_with_anchors(const HistoryMap& history,
                                            const composer::ComposerAnalysis& analysis,
                                            const std::u32string& chars,
                                            DecodeClock::time_point started) const;

  // Count lookups of the beam's language-model and tag terms; 0 when absent.
  std::uint32_t word_unigram_count(std::string_view word) const;
  std::uint32_t corpus_word_unigram_count(std::string_view word) const;
  std::uint32_t word_bigram_count(std::string_view first, std::string_view second) const;
  std::uint32_t corpus_word_bigram_count(std::string_view first, std::string_view second) const;
  std::uint32_t tag_bigram_count(std::string_view first, std::string_view second) const;

  // True when `enforce_time_budget` is set and more than the budget has
  // passed since `started`.
  bool over_budget(DecodeClock::time_point started) const;

 private:
  class Deadline;

  std::optional<std::vector<SpanCandidate>> rerank_uncached(std::size_t start, std::size_t end,
                                                            std::string_view span,
                                                            const Deadline* deadline) const;
  // The lattice's candidates at position i, from spans of `lengths`.
  std::optional<std::vector<SpanCandidate>> position_readings(
      std::size_t i, std::span<const std::size_t> lengths, const std::vector<bool>& goes_on,
      const std::u32string& chars, const Deadline* cut_short) const;
  std::optional<std::vector<SpanCandidate>> rerank_within(std::size_t start, std::size_t end,
                                                          std::string_view span,
                                                          const Deadline* deadline) const;
  std::optional<std::vector<RetrievalHit>> retrieve_within(const std::vector<std::string>& variants,
                                                           std::string_view key,
                                                           const Deadline* deadline) const;
  // extend_beam into `next`, whose storage it reuses.
  void extend_beam_into(BeamItem& next, const BeamItem& item, const SpanCandidate& span,
                        const HistoryMap& history,
                        const composer::ComposerAnalysis& analysis) const;
  // What extend_beam adds to each score part, and the extension itself.
  struct BeamStep {
    std::int32_t span = 0;
    std::int32_t segmentation = 0;
    std::int32_t language_model = 0;
    std::int32_t tag = 0;
    std::int32_t history = 0;
  };
  BeamStep beam_step(const BeamItem& item, const SpanCandidate& span, const HistoryMap& history,
                     const composer::ComposerAnalysis& analysis) const;
  // The language-model part of extending `item` by a span that writes `w`:
  // the bigram with the previous output, then the word's unigram.
  std::int32_t language_model_term(const BeamItem& item, const std::string& w) const;
  // The weighted score of `item` with `step` added.
  std::int32_t stepped_score(const BeamItem& item, const BeamStep& step) const;
  void apply_beam_step(BeamItem& next, const BeamItem& item, const SpanCandidate& span,
                       const BeamStep& step) const;
  std::vector<BeamItem> run_beam(std::size_t n, const HistoryMap& history,
                                 const composer::ComposerAnalysis& analysis,
                                 DecodeClock::time_point started, const SpanLattice* lattice,
                                 std::string_view input, const std::u32string& chars) const;
  std::vector<BeamItem> whole_dictionary_items(const HistoryMap& history,
                                               const composer::ComposerAnalysis& analysis,
                                               std::string_view input, std::size_t n) const;
  std::vector<BeamItem> exact_items(const HistoryMap& history,
                                    const composer::ComposerAnalysis& analysis,
                                    std::string_view input, std::size_t n) const;
  bool is_exact_key(std::string_view key) const;
  void add_whole_text_history(BeamItem& item, const HistoryMap& history) const;
  void sort_and_cut(std::vector<BeamItem>& items, std::size_t cut) const;
  std::size_t entry_count() const;

  mutable ProposalCache proposal_cache_;
  SharedSpanProposalProvider provider_;
  SharedLegacyData data_;
  DecoderConfig config_;
  // Position of each entry in the order of frequency (descending), canonical
  // roman, target, frequency language and id, so that retrieval hits compare
  // by integers alone; empty when some entry could not be read, or when the
  // image's side index holds them (`side_`, which also holds the gram
  // postings by rank).
  std::vector<std::uint32_t> entry_rank_;
  const roman_lookup::SideIndexView* side_ = nullptr;
  // Tells this decoder's remembered span readings from any other's.
  std::uint64_t serial_ = 0;
};

}  // namespace vanterol_core::decoder::weighted_span
