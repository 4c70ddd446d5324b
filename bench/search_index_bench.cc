// Build and query cost of the fuzzy search index over a synthetic lexicon of
// 120,000 romanised keys made of Khmer-like syllables.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/core/roman_lookup/search_index/search_index.h"

namespace {

using vanterol_core::roman_lookup::search_index::NgramSearchIndex;
using vanterol_core::roman_lookup::search_index::SearchIndex;
using vanterol_core::roman_lookup::search_index::SymSpellIndex;

constexpr std::size_t kKeyCount = 120000;

const char* const kOnsets[] = {"k",  "kh", "ch", "chh", "t",  "th", "p",   "ph", "s",  "h",
                               "l",  "m",  "n",  "ng",  "nh", "r",  "b",   "d",  "y",  "v",
                               "sr", "pr", "kr", "tr",  "kh", "sn", "chr", "pn", "sd", "thm"};
const char* const kVowels[] = {"a",  "ae", "ea", "ei", "ou", "o",  "u",  "oa", "ie", "eu",
                               "ue", "ao", "ay", "oi", "ai", "aa", "ii", "uo", "ov", "aw"};
const char* const kCodas[] = {"", "", "", "k", "ng", "n", "m", "p", "t", "h", "s", "r", "ch"};

std::uint32_t pick(std::mt19937& rng, std::size_t n) {
  return static_cast<std::uint32_t>(rng() % n);
}

const std::vector<std::string>& synthetic_keys() {
  static const std::vector<std::string> keys = [] {
    std::mt19937 rng(20261215);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    while (out.size() < kKeyCount) {
      std::string key;
      const std::uint32_t syllables = 1 + pick(rng, 3);
      for (std::uint32_t s = 0; s < syllables; ++s) {
        key += kOnsets[pick(rng, std::size(kOnsets))];
        key += kVowels[pick(rng, std::size(kVowels))];
        key += kCodas[pick(rng, std::size(kCodas))];
      }
      if (pick(rng, 20) == 0) key[0] = static_cast<char>(key[0] - 'a' + 'A');
      if (seen.insert(key).second) out.push_back(std::move(key));
    }
    return out;
  }();
  return keys;
}

// Typed queries: whole keys, keys with one letter changed, prefixes and
// strings that resemble nothing.
const std::vector<std::string>& queries() {
  static const std::vector<std::string> out = [] {
    std::mt19937 rng(7);
    const auto& keys = synthetic_keys();
    std::vector<std::string> q;
    for (int i = 0; i < 64; ++i) {
      std::string key =
          vanterol_core::roman_lookup::normalization::normalize(keys[pick(rng, keys.size())]);
      switch (i % 4) {
        case 0:
          break;
        case 1:
          key[pick(rng, key.size())] = static_cast<char>('a' + pick(rng, 26));
          break;
        case 2:
          key.resize(1 + key.size() / 2);
          break;
        default:
          key = "zqx" + std::to_string(i);
      }
      q.push_back(std::move(key));
    }
    return q;
  }();
  return out;
}

std::vector<std::string_view> key_views() {
  const auto& keys = synthetic_keys();
  return {keys.begin(), keys.end()};
}

void BM_NgramBuild(benchmark::State& state) {
  const auto views = key_views();
  for (auto _ : state) {
    auto index = std::make_unique<NgramSearchIndex>(NgramSearchIndex::build(views, true, 2, 3));
    benchmark::DoNotOptimize(index->postings.size());
    state.PauseTiming();  // an engine keeps its index; freeing it is not part of the build
    index.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NgramBuild)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SymSpellBuild(benchmark::State& state) {
  const auto views = key_views();
  for (auto _ : state) {
    auto index = std::make_unique<SymSpellIndex>(SymSpellIndex::build(views, 1));
    benchmark::DoNotOptimize(index->deletes.size());
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SymSpellBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

template <typename Index>
void run_queries(benchmark::State& state, const Index& index) {
  const auto& q = queries();
  std::size_t i = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    auto hits = index.search(q[i++ % q.size()]);
    found += hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["hits/query"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}

void BM_NgramSearch(benchmark::State& state) {
  static const NgramSearchIndex index = NgramSearchIndex::build(key_views(), true, 2, 3);
  run_queries(state, index);
}
BENCHMARK(BM_NgramSearch)->Unit(benchmark::kMicrosecond);

void BM_SymSpellSearch(benchmark::State& state) {
  static const SymSpellIndex index = SymSpellIndex::build(key_views(), 1);
  run_queries(state, index);
}
BENCHMARK(BM_SymSpellSearch)->Unit(benchmark::kMicrosecond);

void BM_RomanSearchVariants(benchmark::State& state) {
  const auto& q = queries();
  std::size_t i = 0;
  for (auto _ : state) {
    auto variants =
        vanterol_core::roman_lookup::normalization::roman_search_variants(q[i++ % q.size()]);
    benchmark::DoNotOptimize(variants.data());
  }
}
BENCHMARK(BM_RomanSearchVariants)->Unit(benchmark::kNanosecond);

}  // namespace
