// The shared-data cache's codec on the owned-mode model and trie of the
// built-in data (the largest record a caller can save): encoding into the
// exact-size buffer, and decoding with the index checks.
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "vanterol/core/builtin_data.h"
#include "vanterol/core/roman_lookup/cache/cache.h"

namespace {

namespace rl = vanterol_core::roman_lookup;
namespace cache = vanterol_core::roman_lookup::cache;

// Parses and builds the parts on the first call only; later calls return the same object, which
// the function-local static keeps alive until the process exits. Both benchmarks call this before
// their timing loops, so parsing is never timed.
const cache::CachedSharedData& builtin_parts() {
  static const auto parts = [] {
    auto rows = rl::parse_compiled_lexicon(vanterol_core::builtin::compiled_lexicon());
    auto corpus = rl::parse_compiled_khpos_stats(vanterol_core::builtin::corpus_stats());
    auto next = rl::parse_compiled_next_word_stats(vanterol_core::builtin::next_word_stats());
    // Any one failed parse ends the run, since the dereferences below need all three results.
    if (!rows || !corpus || !next) std::abort();
    auto out = std::make_unique<cache::CachedSharedData>();
    // The composer table must be built first, because the next statement moves the rows away.
    out->composer = vanterol_core::composer::ComposerTable::from_entries(*rows);
    out->data = rl::LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
        std::move(*rows), std::move(*corpus), std::move(*next), std::nullopt, rl::discard_stage);
    return out;
  }();
  return *parts;
}

void BM_EncodeBuiltinRecord(benchmark::State& state) {
  const auto& parts = builtin_parts();
  std::size_t size = 0;
  for (auto _ : state) {
    // The buffer lives for one iteration, so allocating and freeing it are part of the measured
    // time.
    auto bytes = cache::encode(parts.data, parts.composer);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
  // Throughput counts encoded bytes: 10 iterations of a 2,000,000-byte record give 20,000,000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeBuiltinRecord)->Unit(benchmark::kMillisecond);

void BM_DecodeBuiltinRecord(benchmark::State& state) {
  const auto& parts = builtin_parts();
  // Encoded once outside the loop, so that only decoding is timed.
  const auto bytes = cache::encode(parts.data, parts.composer);
  for (auto _ : state) {
    auto record = cache::decode(*bytes);
    // A rejected record aborts, so an early error return is never timed as a decode.
    if (!record) std::abort();
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}
BENCHMARK(BM_DecodeBuiltinRecord)->Unit(benchmark::kMillisecond);

}  // namespace
