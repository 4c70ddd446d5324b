// One proposal through the neural provider, as the refiner's weighted span
// decoder asks for it: cold (a fresh provider, so the lazy load of the trie,
// configuration and weights is paid) and warm (the model already loaded), on
// the tiny and the medium synthetic T5 models (random weights, so the open
// search usually runs to its token limit). The vocabulary is a generated list
// of two-consonant words. The refiner gives proposals a 2000 ms budget.
//
// Arg: 0 tiny model, plain files; 1 medium model, plain files; 2 medium model
// in a sealed "model.pack".
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../qorin/tests/support/model_dir_fixture.h"
#include "../qorin/tests/support/t5_fixture.h"
#include "vanterol/qorin/provider/qorin_provider.h"
#include "vanterol/support/utf8.h"

namespace {

using namespace vanterol_qorin::formats;
namespace test_support = vanterol_qorin::test_support;
using namespace vanterol_qorin::network;
using namespace vanterol_qorin::search;
using namespace vanterol_qorin::provider;

test_support::T5FixtureOptions tiny_options() {
  test_support::T5FixtureOptions o;
  o.vocab_size = 260;  // the smallest table that holds every byte token
  return o;
}

struct ModelDirs {
  test_support::TempDir tiny, medium, medium_packed;

  ModelDirs() {
    std::vector<std::string> lines;
    for (char32_t a = 0x1780; a <= 0x17A2; ++a) {
      for (char32_t b = 0x1780; b <= 0x17A2; ++b) lines.push_back(vanterol_support::to_utf8(std::u32string{a, b}));
    }
    const std::vector<std::string_view> words(lines.begin(), lines.end());
    const auto write = [&](const test_support::TempDir& dir, const test_support::T5FixtureOptions& o,
                           bool packed) {
      const std::string config = test_support::t5_fixture_config_json(o);
      const auto weights = test_support::t5_fixture_bytes(o);
      if (packed) {
        test_support::write_packed_model(dir.path(), config, weights);
      } else {
        test_support::write_plain_model(dir.path(), config, weights);
      }
      test_support::write_vocab(dir / "vocab.trie", words);
    };
    write(tiny, tiny_options(), false);
    write(medium, test_support::medium_t5_options(), false);
    write(medium_packed, test_support::medium_t5_options(), true);
  }

  const test_support::TempDir& pick(std::int64_t arg) const {
    return arg == 0 ? tiny : arg == 1 ? medium : medium_packed;
  }
};

const ModelDirs& dirs() {
  static const ModelDirs d;
  return d;
}

const SpanProposalRequest kRequest{"sok", "sok", 0, 3};

void BM_ColdPropose(benchmark::State& state) {
  const auto& dir = dirs().pick(state.range(0));
  for (auto _ : state) {
    const QorinProvider provider(dir.path(), dir / "vocab.trie");
    benchmark::DoNotOptimize(provider.propose(kRequest));
  }
}

void BM_WarmPropose(benchmark::State& state) {
  const auto& dir = dirs().pick(state.range(0));
  const QorinProvider provider(dir.path(), dir / "vocab.trie");
  provider.propose(kRequest);  // the lazy load
  {
    auto loaded = provider.loaded().lock();
    if (!loaded || !(*loaded)->has_value()) state.SkipWithError("model did not load");
  }
  for (auto _ : state) benchmark::DoNotOptimize(provider.propose(kRequest));
}

BENCHMARK(BM_ColdPropose)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmPropose)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
