// Dictionary image: writing a lexicon of the built-in scale, verifying it, and
// the in-place lookups that run on every keystroke.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/support/utf8.h"

namespace {

using namespace vanterol_core::roman_lookup;

// Deterministic synthetic rows: romanised syllables over Khmer consonants.
std::vector<Entry> synthetic_rows(std::size_t n) {
  static const char* kOnsets[] = {"k", "kh", "ch", "chh", "t", "th", "p", "ph", "s",
                                  "n", "m", "r",  "l",  "b",   "d", "ng", "nh"};
  static const char* kVowels[] = {"a", "e", "i", "o", "ou", "ea", "ie", "uo", "ae", "ei"};
  // A fixed seed gives the same rows on every run, so timings stay comparable. It must not be
  // zero: the shifts and XORs below would turn a zero state into zero for ever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<Entry> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string roman, target;
    const int syllables = 1 + static_cast<int>(next() % 3);
    for (int s = 0; s < syllables; ++s) {
      roman += kOnsets[next() % std::size(kOnsets)];
      roman += kVowels[next() % std::size(kVowels)];
      // Picks one of 35 consonants, U+1780 to U+17A2, and the next line one of 12 vowel signs,
      // U+17B6 to U+17C1.
      vanterol_support::append_utf8(target, static_cast<char32_t>(0x1780 + next() % 35));
      vanterol_support::append_utf8(target, static_cast<char32_t>(0x17B6 + next() % 12));
    }
    rows.push_back({roman, target, static_cast<std::uint32_t>(1 + next() % 5000), "km"});
  }
  return rows;
}

CorpusStats synthetic_stats(const std::vector<Entry>& rows) {
  CorpusStats s;
  // Every third row's target gets a count and every ninth row's also a tag, alternating by parity:
  // row 0 gives VB, row 9 NN, row 18 VB. A repeated target keeps the values of its last visit.
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    s.surface_unigrams[rows[i].target] = static_cast<std::uint32_t>(i % 977);
    if (i % 9 == 0) s.dominant_tags[rows[i].target] = {i % 2 ? "NN" : "VB", 1};
  }
  s.tag_unigrams = {{"NN", 10}, {"VB", 5}};
  return s;
}

void BM_WriteDictionaryImage(benchmark::State& state) {
  const auto rows = synthetic_rows(static_cast<std::size_t>(state.range(0)));
  const auto stats = synthetic_stats(rows);
  std::size_t size = 0;
  for (auto _ : state) {
    auto image = write_dictionary_image(rows, stats);
    // SkipWithError does not leave the loop body, so the lines after it still run and must cope
    // with a failed image.
    if (!image) state.SkipWithError(image.error().message().c_str());
    size = image ? image->size() : 0;
    benchmark::DoNotOptimize(image);
  }
  state.counters["image_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_WriteDictionaryImage)->Arg(30)->Arg(60000)->Unit(benchmark::kMillisecond);

// Members are initialised in declaration order, and each is made from the one before it, so they
// must not be reordered.
struct Fixture {
  std::vector<Entry> rows = synthetic_rows(60000);
  std::vector<std::uint8_t> image = *write_dictionary_image(rows, synthetic_stats(rows));
  DictionaryImageView view = *DictionaryImageView::from_image({image.data(), image.size()});
};

// Built on the first call and then shared. The benchmarks call it before their timed loops, so
// writing 60,000 rows is never counted.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_VerifyDictionaryImage(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(verify_dictionary_image({f.image.data(), f.image.size()}));
  }
}
BENCHMARK(BM_VerifyDictionaryImage)->Unit(benchmark::kMillisecond);

void BM_LookupRomanTargets(benchmark::State& state) {
  const auto& f = fixture();
  const auto keys = f.view.section(image_section::kLegacyRomanKeys);
  const auto postings = f.view.section(image_section::kLegacyRomanPostings);
  std::size_t i = 0;
  for (auto _ : state) {
    // 7919 is prime and does not divide 60,000, so the stride reaches every row before repeating,
    // yet neighbouring lookups are far apart: rows 0, 7919, 15838, and after 55433 it wraps to
    // 3352.
    const std::string& roman = f.rows[(i++ * 7919) % f.rows.size()].roman;
    benchmark::DoNotOptimize(f.view.lookup_string_values(keys, postings, roman));
  }
}
BENCHMARK(BM_LookupRomanTargets);

void BM_FromImage(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DictionaryImageView::from_image({f.image.data(), f.image.size()}));
  }
}
BENCHMARK(BM_FromImage);

}  // namespace
