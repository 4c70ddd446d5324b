// The weighted span decoder on the built-in data with the live settings:
// realistic romanised words and phrases typed prefix by prefix, and a long
// input that nothing segments. Latency percentiles are reported as counters
// (microseconds per decode).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vanterol/core/builtin_data.h"
#include "vanterol/core/composer/composer_table.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/decoder/weighted_span/weighted_span.h"
#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"

namespace {

using namespace vanterol_core;
using decoder::DecoderConfig;
using decoder::weighted_span::WeightedSpanDecoder;

// What people type: single words, then phrases run together as they are
// typed without spaces, and a few with spaces.
const std::vector<std::string> kInputs = {
    "sok",
    "sabay",
    "soksabay",
    "knhom",
    "khnhom",
    "tov",
    "mok",
    "nham",
    "bay",
    "tuk",
    "ban",
    "mean",
    "chea",
    "min",
    "te",
    "ot",
    "baat",
    "cha",
    "jah",
    "ort",
    "arkun",
    "arkoun",
    "somtos",
    "chhnam",
    "thngai",
    "khae",
    "mong",
    "nea",
    "ey",
    "avey",
    "kampuchea",
    "phnompenh",
    "khmer",
    "srolanh",
    "srolang",
    "bong",
    "oun",
    "ma",
    "pa",
    "mak",
    "kru",
    "sala",
    "rien",
    "phsar",
    "ptes",
    "phteah",
    "laor",
    "l'or",
    "saat",
    "thom",
    "touch",
    "chas",
    "thmei",
    "reang",
    "kmean",
    "trov",
    "chong",
    "del",
    "haey",
    "hery",
    "nov",
    "now",
    "knong",
    "knung",
    "pi",
    "ning",
    "nung",
    "robos",
    "rabos",
    "muoy",
    "pir",
    "bei",
    "buon",
    "pram",
    "prammuoy",
    "dob",
    "mphei",
    "samsep",
    "rouy",
    "poan",
    "lok",
    "louk",
    "neak",
    "yerng",
    "yeung",
    "koat",
    "vea",
    "ke",
    "aoy",
    "oy",
    "tha",
    "thaa",
    "nih",
    "nis",
    "noh",
    "nuh",
    "dael",
    "daembei",
    "samrab",
    "doy",
    "chnam",
    "khe",
    "atit",
    "pel",
    "mun",
    "kroay",
    "ylov",
    "thngainih",
    "sa'ek",
    "msel",
    "preah",
    "wat",
    "phum",
    "khet",
    "srok",
    "prateh",
    "protes",
    "tonle",
    "samut",
    "phnom",
    "bay cha",
    "tuk kork",
    "kafe",
    "tae",
    "num",
    "numpang",
    "sach",
    "trei",
    "mouan",
    "chrouk",
    "knhomtov",
    "knhomtovphsar",
    "knhomchangnham",
    "knhomsrolanhanak",
    "soksabaytee",
    "arkunchraen",
    "somtosbong",
    "bongsrolanhoun",
    "tovna",
    "mokpi",
    "nhambayhaey",
    "chhnamthmei",
    "rienphasakhmer",
    "phasaangkle",
    "kruboangrien",
    "salarien",
    "kmengrien",
    "knhomminyol",
    "yolhaey",
    "minmeante",
    "meanluy",
    "luy",
    "tlai",
    "thlai",
    "thok",
    "dangkao",
    "ot mean",
    "kom",
    "komtov",
    "chol",
    "chenh",
    "tverkar",
    "kar",
    "karngea",
    "ktanh",
    "chhoeu",
    "pibak",
    "sruol",
    "leng",
    "dekh",
    "deik",
    "krong",
    "krongphnompenh",
    "sangkat",
    "phlov",
    "phlauv",
    "rotyon",
    "moto",
    "kongtoch",
    "yontahos",
    "angkorwat",
    "siemreap",
    "battambang",
    "kampot",
    "kep",
    "takeo",
    "kandal",
    "svayrieng",
    "preyveng",
    "kampongcham",
    "ratanakiri",
    "mondulkiri",
    "stungtreng",
    "kratie",
    "pursat",
    "koh kong",
    "sihanoukville",
    "pailin",
    "oddarmeanchey",
    "banteaymeanchey",
    "tbongkhmum",
    "kampongspeu",
    "kampongthom",
    "kampongchhnang",
    "prahsihanu",
    "srolanhkhmer",
    "khmerkrom",
    "cheatkhmer",
    "vappathor",
    "sopheak",
    "sokha",
    "dara",
    "vichea",
    "chantha",
    "bopha",
    "sreyneang",
    "sreymom",
    "piseth",
    "rithy",
    "veasna",
    "kunthea",
    "sophal",
    "channa",
    "sovann",
};

// Both members are built from the same dictionary image in engine(). `data` is a shared pointer,
// so each decoder the benchmarks make works on the one loaded lexicon instead of loading it again.
struct Engine {
  roman_lookup::SharedLegacyData data;
  composer::ComposerTable composer;
};

DecoderConfig live_config() {
  // The weighted decoder reads no mode, so the live engine's settings serve as they are.
  return decoder::live_decoder_config(std::nullopt, std::nullopt);
}

// The static initialiser runs once, on the first call, and later calls return the same object. It
// is never deleted, so no destructor runs for it at exit. The benchmarks call this ahead of their
// loops, which keeps the loading out of the measured time.
Engine& engine() {
  static Engine* e = [] {
    auto* out = new Engine;
    auto rows = roman_lookup::parse_compiled_lexicon(builtin::compiled_lexicon());
    auto next = roman_lookup::NextWordStats::from_default_data();
    auto image = roman_lookup::default_dictionary_image();
    // The three results are dereferenced below, so a failed load has to stop the program here;
    // there is nothing useful to measure without the data.
    if (!rows || !next || !image) std::abort();
    // `rows` and `next` are moved from and must not be read afterwards. `*image` is passed without
    // a move because the composer table is built from it next.
    out->data = std::make_shared<const roman_lookup::LegacyData>(
        roman_lookup::LegacyData::from_entries_with_stats_stage_logger_and_dictionary_image(
            std::move(*rows), {}, std::move(*next), *image, roman_lookup::discard_stage));
    out->composer = composer::ComposerTable::from_image(*image);
    return out;
  }();
  return *e;
}

// Takes the values by copy, so sorting leaves the caller's vector as it was. The rank is p * (n -
// 1) rounded to the nearest index: with 5 values, p = 0.95 gives 4.3, cut to index 4, the largest;
// with 4 values, p = 0.50 gives 2.0, the upper of the two middle ones.
double percentile(std::vector<double> v, double p) {
  // Besides giving 0 for no samples, this keeps the unsigned `size() - 1` below from wrapping
  // round.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

// Microseconds of one analyse-and-decode of `input`; counts timeouts.
double timed_decode(const Engine& e, const WeightedSpanDecoder& d, const std::string& input,
                    int& timeouts) {
  // Built before the clock starts, so filling the map is not part of the result.
  const decoder::HistoryMap history{{"សុខសប្បាយ", 1}};
  const auto t0 = std::chrono::steady_clock::now();
  const auto analysis = e.composer.analyze(input);
  const auto result = d.decode(decoder::DecodeRequest{input, history, analysis});
  const auto t1 = std::chrono::steady_clock::now();
  // Keeps the optimiser from dropping the decode as unused. It comes after the second clock
  // reading and adds nothing to the time.
  benchmark::DoNotOptimize(result);
  // A decode that times out still returns its duration, so it weighs in the percentiles and the
  // maximum as well as in this count. Other kinds of failure are not counted.
  if (result.failure && result.failure->kind == decoder::DecodeFailure::Kind::Timeout) ++timeouts;
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// One decoder serves every prefix of every input within an iteration, as in continuous typing, so
// what it remembers from one decode can help the next. The counters come from timed_decode's own
// clock; the time the library reports also covers cutting the prefixes and storing the samples.
void BM_WeightedDecodePrefixes(benchmark::State& state) {
  const Engine& e = engine();
  std::vector<double> up_to_16, up_to_30;
  int timeouts = 0;
  for (auto _ : state) {
    // A new decoder remembers no span readings yet.
    state.PauseTiming();
    const WeightedSpanDecoder d(e.data, live_config());
    state.ResumeTiming();
    for (const std::string& input : kInputs) {
      // "sok" is decoded as "s", "so" and "sok". Lengths are in bytes, which equal characters here
      // because the inputs are ASCII; "bay cha" also yields "bay " with its trailing space.
      for (std::size_t len = 1; len <= input.size(); ++len) {
        // The prefix is cut before timed_decode reads its clock, so the copy is not timed. Length
        // 16 still goes to the first bucket; 17 and above go to the second.
        const double us = timed_decode(e, d, input.substr(0, len), timeouts);
        (len <= 16 ? up_to_16 : up_to_30).push_back(us);
      }
    }
  }
  // `up_to_30` holds just the lengths above 16, so the "le30" percentile has to be taken over both
  // buckets together.
  std::vector<double> all = up_to_16;
  all.insert(all.end(), up_to_30.begin(), up_to_30.end());
  // Counts samples over all iterations: "sok" alone adds 3 in each, 9 over the three registered
  // below.
  state.counters["decodes"] = static_cast<double>(all.size());
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p95_us_le16"] = percentile(up_to_16, 0.95);
  state.counters["p95_us_le30"] = percentile(all, 0.95);
  // On an empty vector max_element returns the end iterator, which must not be dereferenced.
  state.counters["max_us"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  state.counters["timeouts"] = timeouts;
}
BENCHMARK(BM_WeightedDecodePrefixes)->Unit(benchmark::kMillisecond)->Iterations(3);

// One long input per iteration on a fresh decoder: the slowest decode and how
// many ran out of time.
void decode_long_input(benchmark::State& state, const Engine& e, const std::string& input) {
  std::vector<double> times;
  int timeouts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Made anew for each iteration, since the input is the same each time and a reused decoder
    // could answer from what it remembers.
    const WeightedSpanDecoder d(e.data, live_config());
    state.ResumeTiming();
    times.push_back(timed_decode(e, d, input, timeouts));
  }
  // Needs at least one sample, so at least one iteration; both callers are registered with five.
  state.counters["max_us"] = *std::max_element(times.begin(), times.end());
  state.counters["timeouts"] = timeouts;
}

// 200 chars that no word covers: the budget must stop it within one
// position's work past 75 ms.
void BM_WeightedDecodeLongUnsegmentable(benchmark::State& state) {
  const Engine& e = engine();
  std::string input;
  // Ten characters, so twenty copies make exactly 200 and no trimming is needed. A pattern whose
  // length does not divide 200 would overshoot.
  const std::string pattern = "xqzvkjwqxz";
  while (input.size() < 200) input += pattern;
  decode_long_input(state, e, input);
}
BENCHMARK(BM_WeightedDecodeLongUnsegmentable)->Unit(benchmark::kMillisecond)->Iterations(5);

// 200 chars of real syllables run together.
void BM_WeightedDecodeLongRunOn(benchmark::State& state) {
  const Engine& e = engine();
  std::string input;
  // The modulo starts the list again should it run out before 200 characters are reached.
  for (std::size_t i = 0; input.size() < 200; ++i) input += kInputs[i % kInputs.size()];
  // The last word appended may pass 200, so the text is cut and can end in the middle of a word.
  input.resize(200);
  decode_long_input(state, e, input);
}
BENCHMARK(BM_WeightedDecodeLongRunOn)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each whole input once, on a decoder that has seen nothing: no reading of
// an earlier keystroke helps.
void BM_WeightedDecodeWholeInputsCold(benchmark::State& state) {
  const Engine& e = engine();
  std::vector<double> times;
  int timeouts = 0;
  for (auto _ : state) {
    for (const std::string& input : kInputs) {
      state.PauseTiming();
      // Inside the inner loop, unlike in the prefix benchmark: each input gets its own decoder.
      // Building it is paused out of the library's time and lies outside timed_decode's clock.
      const WeightedSpanDecoder d(e.data, live_config());
      state.ResumeTiming();
      times.push_back(timed_decode(e, d, input, timeouts));
    }
  }
  state.counters["p50_us"] = percentile(times, 0.50);
  state.counters["p95_us"] = percentile(times, 0.95);
  state.counters["max_us"] = *std::max_element(times.begin(), times.end());
  state.counters["timeouts"] = timeouts;
}
// One iteration gives one sample per input, so the percentiles compare inputs with each other
// rather than repeated runs.
BENCHMARK(BM_WeightedDecodeWholeInputsCold)->Unit(benchmark::kMillisecond)->Iterations(1);

// Building a decoder ranks every entry once.
void BM_WeightedDecoderConstruction(benchmark::State& state) {
  const Engine& e = engine();
  for (auto _ : state) {
    // Timing is not paused here, as construction is the thing measured. Making the settings and
    // destroying the decoder at the end of the body fall within the same time, while loading the
    // lexicon was done by engine() before the loop.
    WeightedSpanDecoder d(e.data, live_config());
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_WeightedDecoderConstruction)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
