// The live engine as the input method uses it: building it from the built-in
// data, and one keystroke through a session (page size 10, automatic
// segmentation) with every prefix of the typing evaluation set's inputs, in
// Shadow and in Hybrid mode. The keystroke cases report the latency
// percentiles of single keys as counters (milliseconds), for inputs of at most
// 30 characters and for all of them. Also the composer's analysis alone for
// inputs of 5, 15, 30 and 100 characters.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/transliterator.h"
#include "vanterol/session/ime_session.h"

namespace {

using vanterol_core::decoder::DecoderConfig;
using vanterol_core::decoder::DecoderMode;
using vanterol_core::roman_lookup::Transliterator;

DecoderConfig live(DecoderMode mode) {
  DecoderConfig config = vanterol_core::decoder::live_decoder_config(std::nullopt, std::nullopt);
  config.mode = mode;
  return config;
}

// The romanised column of the evaluation set that lives beside the tool.
const std::vector<std::string>& typed_inputs() {
  static const std::vector<std::string> inputs = [] {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../tools/cli/eval/typing_eval.tsv";
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      out.push_back(line.substr(0, line.find('\t')));
    }
    return out;
  }();
  return inputs;
}

std::unique_ptr<const Transliterator> engine(DecoderMode mode) {
  auto built = Transliterator::from_default_data_with_config(live(mode));
  if (!built) return nullptr;
  return std::make_unique<const Transliterator>(std::move(*built));
}

void BM_EngineBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto built = Transliterator::from_default_data_with_config(live(DecoderMode::Shadow));
    if (!built) {
      state.SkipWithError("the built-in engine does not build");
      return;
    }
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_EngineBuild)->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// One iteration types every input of the set, key by key, into a fresh
// session; each key's time is one sample.
void BM_Keystroke(benchmark::State& state) {
  const auto mode = static_cast<DecoderMode>(state.range(0));
  const auto& inputs = typed_inputs();
  if (inputs.size() < 200) {
    state.SkipWithError("the evaluation set is missing or short");
    return;
  }
  std::vector<double> short_keys, all_keys;
  double slowest = 0;
  std::string slowest_prefix;
  for (auto _ : state) {
    state.PauseTiming();
    auto live_engine = engine(mode);
    if (!live_engine) {
      state.SkipWithError("the built-in engine does not build");
      return;
    }
    vanterol_session::ImeSessionBuilder builder;
    builder.live = std::move(live_engine);
    builder.page_size = 10;
    builder.segmentation = 2;
    auto session = std::move(builder).build();
    state.ResumeTiming();
    for (const std::string& input : inputs) {
      for (std::size_t i = 0; i < input.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            session.process_key_event(static_cast<unsigned char>(input[i]), 0, 0));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        all_keys.push_back(ms);
        if (ms > slowest) {
          slowest = ms;
          slowest_prefix = input.substr(0, i + 1);
        }
        if (i < 30) short_keys.push_back(ms);
      }
      session.reset();
    }
  }
  state.SetLabel("slowest key ends " + slowest_prefix);
  state.counters["keys"] = static_cast<double>(all_keys.size());
  state.counters["p50_ms"] = percentile(short_keys, 0.50);
  state.counters["p95_ms"] = percentile(short_keys, 0.95);
  state.counters["max_ms"] = percentile(short_keys, 1.0);
  state.counters["all_p95_ms"] = percentile(all_keys, 0.95);
  state.counters["all_max_ms"] = percentile(all_keys, 1.0);
}
BENCHMARK(BM_Keystroke)
    ->Arg(static_cast<int>(DecoderMode::Shadow))
    ->Arg(static_cast<int>(DecoderMode::Hybrid))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ComposerAnalyze(benchmark::State& state) {
  static const auto live_engine = engine(DecoderMode::Shadow);
  if (!live_engine) {
    state.SkipWithError("the built-in engine does not build");
    return;
  }
  // Unspaced typing: the set's inputs joined, cut to the length asked for.
  std::string input;
  for (const auto& s : typed_inputs()) {
    if (input.size() >= static_cast<std::size_t>(state.range(0))) break;
    input += s;
  }
  input.resize(static_cast<std::size_t>(state.range(0)), 'a');
  const auto& composer = *live_engine->manager().composer;
  for (auto _ : state) benchmark::DoNotOptimize(composer.analyze(input));
}
BENCHMARK(BM_ComposerAnalyze)->Arg(5)->Arg(15)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
