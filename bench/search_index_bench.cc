// Build and query cost of the fuzzy search index over a synthetic lexicon of
// 120,000 romanised keys made of Khmer-like syllables; and the built-in
// index's search, read in place and in memory, with every prefix of the
// typing evaluation set's inputs and of run-on phrases up to 60 letters.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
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
// Three of the thirteen entries are empty, so about 23% of syllables end in their vowel.
const char* const kCodas[] = {"", "", "", "k", "ng", "n", "m", "p", "t", "h", "s", "r", "ch"};

// Takes the remainder of the raw generator output, which the standard fixes for a given seed, so
// the keys do not depend on the library's distributions. n must not be zero.
std::uint32_t pick(std::mt19937& rng, std::size_t n) {
  return static_cast<std::uint32_t>(rng() % n);
}

const std::vector<std::string>& synthetic_keys() {
  static const std::vector<std::string> keys = [] {
    std::mt19937 rng(20261215);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // Counts distinct keys, not attempts. One syllable alone allows fewer than 7,800 spellings, so
    // most of the keys have to come from two or three.
    while (out.size() < kKeyCount) {
      std::string key;
      const std::uint32_t syllables = 1 + pick(rng, 3);
      for (std::uint32_t s = 0; s < syllables; ++s) {
        key += kOnsets[pick(rng, std::size(kOnsets))];
        key += kVowels[pick(rng, std::size(kVowels))];
        key += kCodas[pick(rng, std::size(kCodas))];
      }
      // About one key in twenty gets a capital, as in "Kam". Every onset starts with a lowercase
      // letter, so the first character exists and the arithmetic holds.
      if (pick(rng, 20) == 0) key[0] = static_cast<char>(key[0] - 'a' + 'A');
      // The set takes a copy, so the key can still be moved into the list afterwards; a duplicate
      // is dropped and another is drawn.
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
    // The remainder of i by 4 picks the kind of query, so there are 16 of each, interleaved.
    for (int i = 0; i < 64; ++i) {
      std::string key =
          vanterol_core::roman_lookup::normalization::normalize(keys[pick(rng, keys.size())]);
      switch (i % 4) {
        case 0:
          break;
        case 1:
          // The new letter may happen to equal the old one, which leaves a few of these keys as
          // they were.
          key[pick(rng, key.size())] = static_cast<char>('a' + pick(rng, 26));
          break;
        case 2:
          // Keeps just over half: nine letters become five, while a key of two letters stays
          // whole.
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

// The views point into the static key list, so they stay valid after this returns.
std::vector<std::string_view> key_views() {
  const auto& keys = synthetic_keys();
  return {keys.begin(), keys.end()};
}

void BM_NgramBuild(benchmark::State& state) {
  const auto views = key_views();
  for (auto _ : state) {
    // Held by pointer so that reset() can free the index while the clock is stopped; an ordinary
    // local would be destroyed at the end of the body, with the clock running.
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

// Runs the same queries against either kind of index, so their times can be compared. An index
// needs only a search() whose result has size() and data().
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
  // Read this beside the time: an index that finds less may be faster for that reason alone.
  state.counters["hits/query"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}

void BM_NgramSearch(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count, and the index should be built only once.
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

// Every prefix of the evaluation inputs, then of run-on phrases (the inputs
// joined, from each one on) up to 60 letters, normalised.
const std::vector<std::string>& typed_prefixes() {
  static const std::vector<std::string> out = [] {
    // The evaluation set is found relative to this source file's path as compiled in. If it cannot
    // be opened, the stream yields no lines and the result is empty, which BM_BuiltinFuzzySearch
    // checks for.
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../tools/cli/eval/typing_eval.tsv";
    std::ifstream in(path);
    std::vector<std::string> inputs;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // The input is the first column; a line without a tab is taken whole.
      std::string input = line.substr(0, line.find('\t'));
      input.erase(std::remove(input.begin(), input.end(), ' '), input.end());
      inputs.push_back(vanterol_core::roman_lookup::normalization::normalize(input));
    }
    std::vector<std::string> q;
    for (const std::string& input : inputs) {
      // Starts at one letter, so no empty query is made: "sok" gives "s", "so" and "sok".
      for (std::size_t n = 1; n <= input.size(); ++n) q.push_back(input.substr(0, n));
    }
    // A phrase starts at every tenth input, and only where at least one more input follows to join
    // on.
    for (std::size_t i = 0; i + 1 < inputs.size(); i += 10) {
      std::string phrase;
      // Whole inputs are appended until the phrase reaches 60 letters, so it can overshoot: 55
      // plus 9 makes 64, and the next loop then stops at 60.
      for (std::size_t k = i; k < inputs.size() && phrase.size() < 60; ++k) phrase += inputs[k];
      for (std::size_t n = 1; n <= std::min<std::size_t>(phrase.size(), 60); ++n) {
        q.push_back(phrase.substr(0, n));
      }
    }
    return q;
  }();
  return out;
}

const vanterol_core::roman_lookup::search_index::NgramSearchView* builtin_view() {
  // Static because the returned pointer leads into this image, which must therefore outlive the
  // call. The checks go from the outside in, and a missing part gives nullptr.
  static const auto image = vanterol_core::roman_lookup::default_dictionary_image();
  if (!image || !image->side_index() || !image->side_index()->fuzzy()) return nullptr;
  return &*image->side_index()->fuzzy();
}

// Argument 0: the built-in index read in place; 1: the same index in memory.
void BM_BuiltinFuzzySearch(benchmark::State& state) {
  const auto* view = builtin_view();
  const auto& q = typed_prefixes();
  // Must come before the view is dereferenced below. The size check catches an evaluation set that
  // is missing or nearly empty.
  if (view == nullptr || q.size() < 100) {
    state.SkipWithError("no built-in n-gram index or no evaluation set");
    return;
  }
  // Converted from the view itself, so both arguments search the same contents. It is built once,
  // before timing, whichever argument runs first.
  static const NgramSearchIndex in_memory = view->to_index();
  std::size_t found = 0;
  for (auto _ : state) {
    // One iteration runs the whole set, so the reported time is for a full pass; the counters
    // below break it down by query.
    for (const std::string& query : q) {
      auto hits = state.range(0) == 0 ? view->search(query) : in_memory.search(query);
      found += hits.size();
      benchmark::DoNotOptimize(hits.data());
    }
  }
  const auto queries = static_cast<double>(q.size() * state.iterations());
  state.counters["queries"] = static_cast<double>(q.size());
  state.counters["hits/query"] = static_cast<double>(found) / queries;
  // The rate divides by the elapsed seconds and the inversion turns that over, giving microseconds
  // per query: 2,000,000 queries in 4 seconds are 2 / 4 = 0.5, inverted 2.
  state.counters["us/query"] = benchmark::Counter(queries * 1e-6, benchmark::Counter::kIsRate |
                                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuiltinFuzzySearch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
