// The legacy lookup, short and long keys: on a synthetic lexicon of the
// built-in scale (120,000 rows of chat-style romanised syllables) in both
// modes, and on the built-in data as the live engine builds it. Also the
// model's build time over the built-in data.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "vanterol/core/builtin_data.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"

namespace {

namespace rl = vanterol_core::roman_lookup;
using vanterol_core::roman_lookup::CorpusStats;
using vanterol_core::roman_lookup::DictionaryImageView;
using vanterol_core::roman_lookup::discard_stage;
using vanterol_core::roman_lookup::Entry;
using vanterol_core::roman_lookup::HistoryMap;
using vanterol_core::roman_lookup::LegacyData;
using vanterol_core::roman_lookup::NextWordStats;

constexpr std::size_t kRows = 120000;

// The empty onset lets a syllable begin with its vowel, and the empty final below lets it end with
// one.
const std::vector<std::string_view> kOnsets = {
    "k", "kh", "g", "ng", "ch", "chh", "j", "nh", "d", "t", "th", "n", "b", "p", "ph", "m",
    "y", "r", "l", "v", "s", "h", "", "sr", "kr", "pr", "tr", "chr", "sn", "sm", "kn", "phn"};
const std::vector<std::string_view> kVowels = {"a",  "aa", "e",  "ei", "i",  "o",  "ou", "u",  "ea",
                                               "oa", "ae", "eu", "ie", "ua", "ay", "ao", "oeu"};
const std::vector<std::string_view> kFinals = {"", "k", "ng", "ch", "nh", "t", "n", "p",
                                               "m", "y", "r", "l",  "v",  "s", "h"};

// The generator is seeded afresh in each call, so every call returns the same rows. That is what
// makes the owned and the image model comparable: they hold the same lexicon. Adding or reordering
// a draw changes all the rows after it.
std::vector<Entry> synthetic_rows() {
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string_view>& v) {
    // The distribution's bounds are inclusive, hence the size less one; an empty list would wrap
    // that bound round.
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  std::uniform_int_distribution<int> syllables(1, 3);
  std::uniform_int_distribution<int> letter(0x1780, 0x17B3);
  std::uniform_int_distribution<int> target_len(1, 6);
  std::vector<Entry> rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    std::string roman;
    // The count is drawn once, in the loop's initialiser, and then counted down to zero.
    for (int s = syllables(rng); s > 0; --s) {
      roman += pick(kOnsets);
      roman += pick(kVowels);
      roman += pick(kFinals);
    }
    std::string target;
    for (int n = target_len(rng); n > 0; --n) {
      const int c = letter(rng);
      // Writes the letter as three UTF-8 bytes, enough for this range: U+1780 becomes E1 9E 80.
      target += static_cast<char>(0xE0 | (c >> 12));
      target += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      target += static_cast<char>(0x80 | (c & 0x3F));
    }
    // Zipf-like frequencies: a few large, most small.
    const auto frequency = static_cast<std::uint32_t>(200000 / (i % 5000 + 1));
    // The frequency falls from 200000 at row 0 to 40 at row 4999 and starts again at row 5000, so
    // each rank occurs 24 times in the 120,000 rows.
    rows.push_back(Entry{std::move(roman), std::move(target), frequency, "km"});
  }
  return rows;
}

// The synthetic rows in owned mode: std::nullopt stands where the other models pass an image view.
// Built on first use and kept for the rest of the process, so the owned benchmarks share one
// build.
const LegacyData& owned_model() {
  static const auto model = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          synthetic_rows(), CorpusStats{}, NextWordStats{}, std::nullopt, discard_stage));
  return *model;
}

// The synthetic rows in image mode, over an image written from them.
const LegacyData& image_model() {
  static const auto model = [] {
    // The image is written from these rows before they are moved into the model; the other way
    // round it would be written from an emptied vector.
    auto rows = synthetic_rows();
    // Static because the view is opened over these bytes and goes into a model that outlives this
    // lambda. A plain local would be freed on return.
    static const auto image = rl::write_dictionary_image(rows, CorpusStats{});
    // Without an image there is nothing meaningful to time, so a failure ends the whole run.
    if (!image) std::abort();
    auto view = DictionaryImageView::from_image({image->data(), image->size()});
    if (!view) std::abort();
    return std::make_shared<const LegacyData>(
        LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
            std::move(rows), CorpusStats{}, NextWordStats{}, *view, discard_stage));
  }();
  return *model;
}

// The live engine's model: built-in rows and statistics, built-in image.
LegacyData builtin_model() {
  // Parses everything anew on each call and returns a model of its own, so the build benchmark can
  // time it repeatedly. The lookups go through shared_builtin_model instead, which calls it once.
  auto rows = rl::parse_compiled_lexicon(vanterol_core::builtin::compiled_lexicon());
  auto corpus = rl::parse_compiled_khpos_stats(vanterol_core::builtin::corpus_stats());
  auto next = rl::parse_compiled_next_word_stats(vanterol_core::builtin::next_word_stats());
  auto view = rl::default_dictionary_image();
  // All four results are checked together before the first is dereferenced below.
  if (!rows || !corpus || !next || !view) std::abort();
  return LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
      std::move(*rows), std::move(*corpus), std::move(*next), *view, discard_stage);
}

const LegacyData& shared_builtin_model() {
  static const auto model = std::make_shared<const LegacyData>(builtin_model());
  return *model;
}

// One or two letters each, so a key can match a large share of the lexicon; the long keys below
// have nine to eleven.
const std::vector<std::string> kShortKeys = {"k", "ka", "kh", "t", "sr", "n", "m", "o"};
const std::vector<std::string> kLongKeys = {"khnhomtov", "sramolanh", "kampuchea",
                                            "phnompenh", "chhnamthmei", "somaphear"};

// The loop shared by the lookup benchmarks. The model is built while the caller evaluates its
// arguments, before timing starts. Keys are taken in turn, so the reported time is an average over
// the list, and the benchmark's argument is the limit on suggestions.
void run_keys(benchmark::State& state, const LegacyData& data,
              const std::vector<std::string>& keys) {
  // Empty, so no earlier choice of the user influences the lookup or its cost.
  const HistoryMap history;
  const auto limit = static_cast<std::size_t>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data.suggest_with_limit(keys[i++ % keys.size()], history, limit));
  }
}

void BM_SuggestShortKeysOwned(benchmark::State& state) {
  run_keys(state, owned_model(), kShortKeys);
}
void BM_SuggestLongKeysOwned(benchmark::State& state) {
  run_keys(state, owned_model(), kLongKeys);
}
void BM_SuggestShortKeysImage(benchmark::State& state) {
  run_keys(state, image_model(), kShortKeys);
}
void BM_SuggestLongKeysImage(benchmark::State& state) {
  run_keys(state, image_model(), kLongKeys);
}
void BM_SuggestShortKeysBuiltin(benchmark::State& state) {
  run_keys(state, shared_builtin_model(), kShortKeys);
}
void BM_SuggestLongKeysBuiltin(benchmark::State& state) {
  run_keys(state, shared_builtin_model(), kLongKeys);
}
// Keys whose prefix nothing files, so the lookup walks the roman key table.
void BM_SuggestUnfiledPrefixBuiltin(benchmark::State& state) {
  // The braced list becomes a temporary vector, which lives until run_keys returns.
  run_keys(state, shared_builtin_model(), {"-", "\u2019", "q", "k\u2019"});
}
BENCHMARK(BM_SuggestShortKeysOwned)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestLongKeysOwned)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestShortKeysImage)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestLongKeysImage)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestShortKeysBuiltin)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestLongKeysBuiltin)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestUnfiledPrefixBuiltin)->Arg(15)->Unit(benchmark::kMicrosecond);

void BM_BuildBuiltinModel(benchmark::State& state) {
  // The model is a temporary, so its destruction is timed along with parsing and building.
  for (auto _ : state) benchmark::DoNotOptimize(builtin_model());
}
// A fixed count, since each iteration is long enough to measure and letting the library choose
// would only lengthen the run.
BENCHMARK(BM_BuildBuiltinModel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
