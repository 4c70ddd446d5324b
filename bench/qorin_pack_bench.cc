// Opening and sealing a model container of a small model's size.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "vanterol/qorin/formats/container_key.h"
#include "vanterol/qorin/formats/pack.h"

namespace {

namespace pack = vanterol_qorin::formats::pack;

// Since 131 is odd, the low bytes run through all 256 values before repeating: 0, 131, 6, 137 and
// so on.
std::vector<std::uint8_t> model_bytes(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i * 131);
  return m;
}

void BM_PackUnpack(benchmark::State& state) {
  // The argument is in MiB: the shift by 20 turns 64 into 67,108,864 bytes.
  const auto model = model_bytes(static_cast<std::size_t>(state.range(0)) << 20);
  const std::vector<std::uint8_t> config(700, '{');
  // Sealed once, outside the loop, so only unpacking is timed.
  const auto container = *pack::pack(config, model, vanterol_qorin::formats::container_key(), {});
  for (auto _ : state) {
    auto r = pack::unpack(container, vanterol_qorin::formats::container_key());
    benchmark::DoNotOptimize(r);
  }
  // Throughput here counts the container's bytes, while BM_PackPack counts the model's alone, so
  // the two rates have slightly different bases.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * container.size()));
}
BENCHMARK(BM_PackUnpack)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_PackPack(benchmark::State& state) {
  const auto model = model_bytes(static_cast<std::size_t>(state.range(0)) << 20);
  const std::vector<std::uint8_t> config(700, '{');
  for (auto _ : state) {
    auto r = pack::pack(config, model, vanterol_qorin::formats::container_key(), {});
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.size()));
}
BENCHMARK(BM_PackPack)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
