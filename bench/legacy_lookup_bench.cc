// The legacy lookup on a synthetic lexicon of the built-in scale (120,000
// rows of chat-style romanised syllables), short and long keys.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "vanterol/core/roman_lookup/legacy_data.h"

namespace {

using vanterol_core::roman_lookup::CorpusStats;
using vanterol_core::roman_lookup::discard_stage;
using vanterol_core::roman_lookup::Entry;
using vanterol_core::roman_lookup::HistoryMap;
using vanterol_core::roman_lookup::LegacyData;
using vanterol_core::roman_lookup::NextWordStats;

constexpr std::size_t kRows = 120000;

const std::vector<std::string_view> kOnsets = {
    "k", "kh", "g", "ng", "ch", "chh", "j", "nh", "d", "t", "th", "n", "b", "p", "ph", "m",
    "y", "r", "l", "v", "s", "h", "", "sr", "kr", "pr", "tr", "chr", "sn", "sm", "kn", "phn"};
const std::vector<std::string_view> kVowels = {"a",  "aa", "e",  "ei", "i",  "o",  "ou", "u",  "ea",
                                               "oa", "ae", "eu", "ie", "ua", "ay", "ao", "oeu"};
const std::vector<std::string_view> kFinals = {"", "k", "ng", "ch", "nh", "t", "n", "p",
                                               "m", "y", "r", "l",  "v",  "s", "h"};

std::vector<Entry> synthetic_rows() {
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string_view>& v) {
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
  };
  std::uniform_int_distribution<int> syllables(1, 3);
  std::uniform_int_distribution<int> letter(0x1780, 0x17B3);
  std::uniform_int_distribution<int> target_len(1, 6);
  std::vector<Entry> rows;
  rows.reserve(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    std::string roman;
    for (int s = syllables(rng); s > 0; --s) {
      roman += pick(kOnsets);
      roman += pick(kVowels);
      roman += pick(kFinals);
    }
    std::string target;
    for (int n = target_len(rng); n > 0; --n) {
      const int c = letter(rng);
      target += static_cast<char>(0xE0 | (c >> 12));
      target += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      target += static_cast<char>(0x80 | (c & 0x3F));
    }
    // Zipf-like frequencies: a few large, most small.
    const auto frequency = static_cast<std::uint32_t>(200000 / (i % 5000 + 1));
    rows.push_back(Entry{std::move(roman), std::move(target), frequency, "km"});
  }
  return rows;
}

const LegacyData& owned_model() {
  static const auto model = std::make_shared<const LegacyData>(
      LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
          synthetic_rows(), CorpusStats{}, NextWordStats{}, std::nullopt, discard_stage));
  return *model;
}

const std::vector<std::string> kShortKeys = {"k", "ka", "kh", "t", "sr", "n", "m", "o"};
const std::vector<std::string> kLongKeys = {"khnhomtov", "sramolanh", "kampuchea",
                                            "phnompenh", "chhnamthmei", "somaphear"};

void run_keys(benchmark::State& state, const LegacyData& data,
              const std::vector<std::string>& keys) {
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
BENCHMARK(BM_SuggestShortKeysOwned)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestLongKeysOwned)->Arg(15)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
