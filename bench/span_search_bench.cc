// The span proposer's two searches, as one proposal runs them: over the
// medium synthetic T5 model (random weights, so the exploratory search
// usually runs to the token limit) with the shared Khmer word list as the
// vocabulary (the file VANTEROL_BENCH_WORDS names, one word a line; else a
// generated list of two-consonant words), and over a scripted fake that costs nothing, which leaves the
// searches' own work (ranking, trie walks, word reduction).
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../qorin/tests/support/scripted_step_model.h"
#include "../qorin/tests/support/t5_fixture.h"
#include "vanterol/qorin/search/beam_search.h"
#include "vanterol/qorin/search/t5_step_model.h"
#include "vanterol/qorin/network/worker_pool.h"
#include "vanterol/support/utf8.h"

namespace {

using namespace vanterol_qorin::formats;
namespace test_support = vanterol_qorin::test_support;
using namespace vanterol_qorin::network;
using namespace vanterol_qorin::search;

const Vocab& word_list_vocab() {
  static const Vocab vocab = [] {
    std::vector<std::string> lines;
    if (const char* path = std::getenv("VANTEROL_BENCH_WORDS")) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    if (lines.empty()) {
      for (char32_t a = 0x1780; a <= 0x17A2; ++a) {
        for (char32_t b = 0x1780; b <= 0x17A2; ++b) {
          lines.push_back(vanterol_support::to_utf8(std::u32string{a, b}));
        }
      }
    }
    std::vector<std::string_view> words(lines.begin(), lines.end());
    return *Vocab::validate(build_vocab_trie(words));
  }();
  return vocab;
}

void run_both(Model& model, benchmark::State& state) {
  for (auto _ : state) {
    auto constrained = model.constrained("sok");
    auto words = model.exploratory("sok");
    if (!constrained || !words) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(merge_exploratory(*constrained, *words, word_list_vocab()));
  }
}

// Arg: thread limit (1 = calling thread, 0 = worker pool).
void BM_BothSearchesMediumT5(benchmark::State& state) {
  static T5ForConditionalGeneration t5 =
      test_support::t5_fixture_model(test_support::medium_t5_options());
  set_worker_thread_limit(static_cast<unsigned>(state.range(0)));
  T5StepModel step(t5);
  Model model(step, word_list_vocab());
  run_both(model, state);
  set_worker_thread_limit(0);
}

void BM_BothSearchesScripted(benchmark::State& state) {
  // Every row spreads its mass over a few Khmer bytes, so both searches run
  // long and the constrained one walks the real trie.
  test_support::ScriptedStepModel fake([](std::string_view) {
    return test_support::TokenProbs{{kEosToken, 0.05}, {0xE1 + 3, 0.3}, {0x9E + 3, 0.3},
                                    {0x80 + 3, 0.1},   {0x9F + 3, 0.1},  {0x8A + 3, 0.1}};
  });
  Model model(fake, word_list_vocab());
  run_both(model, state);
}

BENCHMARK(BM_BothSearchesMediumT5)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BothSearchesScripted)->Unit(benchmark::kMillisecond);

}  // namespace
