// The adapter's own cost per operation (locks, key mapping, snapshot, render
// state) over a constant in-memory engine.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "constant_engine.h"
#include "vanterol/macos_imk/macos_imk_session.h"

namespace {

using vanterol_bench::ConstantEngine;

vanterol_macos_imk::MacosIMKSession::Handle ready_adapter() {
  auto adapter = *vanterol_macos_imk::MacosIMKSession::new_(
      [](const vanterol_core::decoder::DecoderConfig&) -> vanterol_macos_imk::EngineResult {
        return std::make_unique<ConstantEngine>();
      });
  // Activates until the session reports itself ready. Without this wait the first iterations would
  // time a session that is still warming up. It has no time limit, so a session that never became
  // ready would hang here.
  while (!adapter->activate()->is_ready) {
  }
  return adapter;
}

void BM_TypeAndErase(benchmark::State& state) {
  auto adapter = ready_adapter();
  for (auto _ : state) {
    // Each letter is erased again by the BackSpace, so the composition does not grow with the
    // number of iterations. That makes two events an iteration, hence the doubled item count.
    benchmark::DoNotOptimize(adapter->handle_event('k', 40, 0));
    benchmark::DoNotOptimize(adapter->handle_event(0xFF08, 51, 0));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TypeAndErase);

void BM_PageDown(benchmark::State& state) {
  auto adapter = ready_adapter();
  // Opens a composition first, so that there are candidates to page through.
  adapter->handle_event('k', 40, 0);
  for (auto _ : state) benchmark::DoNotOptimize(adapter->handle_event(0xFF56, 0xFFFF, 0));
}
BENCHMARK(BM_PageDown);

void BM_RefreshWithoutInputs(benchmark::State& state) {
  auto adapter = ready_adapter();
  adapter->handle_event('k', 40, 0);
  for (auto _ : state) benchmark::DoNotOptimize(adapter->refresh_segmented_preview("other"));
}
BENCHMARK(BM_RefreshWithoutInputs);

}  // namespace
