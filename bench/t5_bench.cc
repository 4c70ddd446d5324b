// T5 encoder passes and cached decoder steps on synthetic models: the tiny
// test model and a medium one (d_model 256, 4 + 4 layers, d_ff 1024), each on
// the calling thread alone and with the worker pool.
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "../qorin/tests/support/t5_fixture.h"
#include "vanterol/qorin/network/t5_cached.h"
#include "vanterol/qorin/network/worker_pool.h"

namespace {

using namespace vanterol_qorin::formats;
namespace test_support = vanterol_qorin::test_support;
using namespace vanterol_qorin::network;

test_support::T5FixtureOptions model_options(int medium) {
  if (medium) return test_support::medium_t5_options();
  test_support::T5FixtureOptions o;
  o.vocab_size = 384;
  return o;
}

T5ForConditionalGeneration& model(int medium) {
  static T5ForConditionalGeneration tiny = test_support::t5_fixture_model(model_options(0));
  static T5ForConditionalGeneration big = test_support::t5_fixture_model(model_options(1));
  return medium ? big : tiny;
}

Tensor id_tensor(std::size_t rows, std::size_t cols, std::uint32_t salt) {
  std::vector<std::uint32_t> v(rows * cols);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint32_t>((i * 37 + salt) % 300 + 3);
  return *Tensor::from_u32({rows, cols}, std::move(v));
}

// Args: medium model (0/1), thread limit (1 = calling thread, 0 = pool), ids.
void BM_EncoderForward(benchmark::State& state) {
  auto& m = model(static_cast<int>(state.range(0)));
  set_worker_thread_limit(static_cast<unsigned>(state.range(1)));
  const Tensor ids = id_tensor(1, static_cast<std::size_t>(state.range(2)), 1);
  for (auto _ : state) {
    auto out = m.encoder().forward(ids, nullptr);
    if (!out) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  set_worker_thread_limit(0);
}

// Args: medium model, thread limit, cached positions before the timed step.
void BM_DecodeStep(benchmark::State& state) {
  auto& m = model(static_cast<int>(state.range(0)));
  set_worker_thread_limit(static_cast<unsigned>(state.range(1)));
  const auto cached = static_cast<std::size_t>(state.range(2));
  constexpr std::size_t kBeams = 5;
  auto enc1 = m.encoder().forward(id_tensor(1, 12, 2), nullptr);
  const std::size_t reps[] = {kBeams, 1, 1};
  const Tensor enc = *repeat(*enc1, reps);
  const Tensor prefix = id_tensor(kBeams, cached, 3);
  const Tensor step = id_tensor(kBeams, 1, 4);
  // Refilling the cache costs far more than the step, so only the step is
  // timed, by hand.
  for (auto _ : state) {
    m.decoder().clear_kv_cache();
    auto filled = m.decode(prefix, enc);
    if (!filled) state.SkipWithError(filled.error().to_string().c_str());
    const auto start = std::chrono::steady_clock::now();
    auto logits = m.decode(step, enc);
    const auto stop = std::chrono::steady_clock::now();
    if (!logits) state.SkipWithError(logits.error().to_string().c_str());
    benchmark::DoNotOptimize(logits);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  set_worker_thread_limit(0);
}

void encoder_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"medium", "threads", "ids"});
  for (int medium : {0, 1})
    for (int threads : {1, 0})
      for (int ids : {8, 20}) b->Args({medium, threads, ids});
}

void decode_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"medium", "threads", "cached"});
  for (int medium : {0, 1})
    for (int threads : {1, 0})
      for (int cached : {1, 24, 47}) b->Args({medium, threads, cached});
}

BENCHMARK(BM_EncoderForward)->Apply(encoder_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeStep)->Apply(decode_args)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
