// What a key-down costs at the bridge: the render state's encoding into one
// engine buffer and its decoding in place, alone and as part of a whole
// crossing (clone, operation, decode, free) over a constant engine.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "constant_engine.h"
#include "Generated/render_state.h"
#include "bridge_internal.h"
#include "vanterol/macos_imk/bridge.h"
#include "vanterol/macos_imk/render_state_codec.h"

namespace {

using vanterol_bench::ConstantEngine;

vanterol_macos_imk::MacosRenderState twentyCandidates() {
  vanterol_macos_imk::MacosRenderState s;
  for (int i = 0; i < 20; ++i) {
    s.candidates.push_back("\u1781\u17D2\u1789\u17BB\u17C6" + std::to_string(i));
    s.candidate_display.push_back({s.candidates.back(), i == 0, {"khnhom", "knhom"}, false, true});
  }
  s.selected_index = 0;
  s.preedit = "khnhom";
  s.is_ready = s.consumed = s.preedit_changed = true;
  return s;
}

void BM_EncodeDecodeRenderState(benchmark::State& state) {
  const auto s = twentyCandidates();
  for (auto _ : state) {
    vanterol_macos_imk::GrowingBytes bytes;
    (void)vanterol_macos_imk::encode_render_state_into(s, bytes);
    benchmark::DoNotOptimize(vanterol_frontend::decodeRenderState({bytes.data(), bytes.size()}));
  }
}
BENCHMARK(BM_EncodeDecodeRenderState);

// One key across the bridge, as the front end sends it, and its decoded answer.
auto cross_key(std::uint64_t handle, std::uint32_t keyval, std::uint16_t code) {
  VanterolCallStatus s{};
  const std::uint64_t call = vanterol_macos_imk_session_clone(handle, &s);
  VanterolBuffer out = vanterol_macos_imk_session_handle_event(call, keyval, code, 0, &s);
  auto decoded = vanterol_frontend::decodeRenderState({out.data, out.data ? out.len : 0});
  vanterol_macos_imk_buffer_free(out, &s);
  return decoded;
}

void BM_KeyCrossing(benchmark::State& state) {
  vanterol_macos_imk::bridge::set_engine_factory(
      [](const vanterol_core::decoder::DecoderConfig&) -> vanterol_macos_imk::EngineResult {
        return std::make_unique<ConstantEngine>();
      });
  VanterolCallStatus status{};
  const std::uint64_t handle = vanterol_macos_imk_session_new(&status);
  auto cross = [handle](std::uint32_t keyval, std::uint16_t code) {
    return cross_key(handle, keyval, code);
  };
  while (!cross(0xFF1B, 53)->isReady) {  // waits out the warm-up
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(cross('k', 40));
    benchmark::DoNotOptimize(cross(0xFF08, 51));
  }
  state.SetItemsProcessed(state.iterations() * 2);
  vanterol_macos_imk_session_free(handle, &status);
  vanterol_macos_imk::bridge::set_engine_factory(nullptr);
}
BENCHMARK(BM_KeyCrossing);

// A key and a BackSpace at the end of a composition of range(0) letters (a
// paste, past the length the session decodes), over the built-in engine:
// nothing reads the marked text letter by letter, but it still crosses
// whole, so what is left grows with the length at copying speed.
void BM_KeyCrossingAtLength(benchmark::State& state) {
  VanterolCallStatus status{};
  const std::uint64_t handle = vanterol_macos_imk_session_new(&status);
  auto cross = [handle](std::uint32_t keyval, std::uint16_t code) {
    return cross_key(handle, keyval, code);
  };
  while (!cross(0xFF1B, 53)->isReady) {  // waits out the warm-up
  }
  for (std::int64_t i = 0; i < state.range(0); ++i) cross('a' + i % 26, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cross('k', 40));
    benchmark::DoNotOptimize(cross(0xFF08, 51));
  }
  state.SetItemsProcessed(state.iterations() * 2);
  vanterol_macos_imk_session_free(handle, &status);
}
BENCHMARK(BM_KeyCrossingAtLength)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
