// Pieces shared by the weighted span decoder's sources.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vanterol/core/decoder/weighted_span/weighted_span.h"

namespace vanterol_core::decoder::weighted_span {

// The decode's time budget. The budget is checked between positions; a
// deadline handed down into one position's retrieval lets that work stop
// early only where the next check would have abandoned the search anyway.
class WeightedSpanDecoder::Deadline {
 public:
  Deadline(const DecoderConfig& config, DecodeClock::time_point started)
      : started_(started), limit_micros_(limit_of(config)) {}

  // Elapsed whole microseconds above time_budget_ms x 1000; never when the
  // budget is not enforced or the product does not fit in 64 bits.
  bool over() const {
    if (!limit_micros_) return false;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(DecodeClock::now() - started_)
            .count();
    return elapsed > 0 && static_cast<std::uint64_t>(elapsed) > *limit_micros_;
  }

  static std::optional<std::uint64_t> limit_of(const DecoderConfig& config) {
    if (!config.enforce_time_budget) return std::nullopt;
    const std::uint64_t ms = config.time_budget_ms;
    if (ms > UINT64_MAX / 1000) return std::nullopt;
    return ms * 1000;
  }

 private:
  DecodeClock::time_point started_;
  std::optional<std::uint64_t> limit_micros_;
};

namespace detail {

// The lexicon models whose entries a per-thread memo keys by the model's
// address. A model that is gone may have its address taken by another, so
// the memo must be emptied as soon as one of them is.
class ModelOwners {
 public:
  // The key of `data` in the memo; `stale` is set when the memo must be
  // emptied first.
  std::uint64_t admit(const SharedLegacyData& data, bool& stale) {
    stale = std::any_of(owners_.begin(), owners_.end(),
                        [](const Owner& owner) { return owner.alive.expired(); });
    if (stale) owners_.clear();
    const LegacyData* at = data.get();
    if (std::none_of(owners_.begin(), owners_.end(),
                     [&](const Owner& owner) { return owner.at == at; })) {
      owners_.push_back(Owner{at, data});
    }
    return reinterpret_cast<std::uintptr_t>(at);
  }

 private:
  struct Owner {
    const LegacyData* at;
    std::weak_ptr<const LegacyData> alive;
  };
  std::vector<Owner> owners_;
};

// The fields an entry is ranked by (roman_lookup::compare_entry_rank_keys).
roman_lookup::EntryRankKey entry_rank_key(const LegacyData& data, std::size_t id);

// Each entry's position under compare_entry_rank_keys; empty when some entry
// cannot be read.
std::vector<std::uint32_t> build_entry_ranks(const LegacyData& data, std::size_t count);

// Adds a reading to a span's readings, one per target text: of two with the
// same text the one span_candidate_before puts first is kept.
void keep_best_per_text(std::vector<SpanCandidate>& kept, SpanCandidate candidate);

// A number no other decoder of this process has had.
std::uint64_t new_decoder_serial();

// Sizes (and so faults in) this thread's retrieval tables for `entries`
// entries, so that the first keys typed on the thread building the decoder
// do not pay for them.
void prepare_retrieval_scratch(std::size_t entries);
// The same for the full pass's count tables kept across keys.
void prepare_count_tables(std::size_t entries);

// Whether a composer chunk is long enough to anchor the lattice: two letters
// for a word chunk, three for any other.
inline bool long_enough(const composer::ComposerChunk& chunk) {
  return chunk.length() >= (chunk.kind == composer::ComposerChunk::kWord ? 2u : 3u);
}

}  // namespace detail

}  // namespace vanterol_core::decoder::weighted_span
