// Validation and lookups of a vocabulary trie the size of a real Khmer word list.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "vanterol/qorin/formats/vocab.h"

namespace {

// 80,000 words of 1 to 8 Khmer letters (3 UTF-8 bytes each), fixed seed.
const std::vector<std::string>& words() {
  // Built on the first call and kept, so views into it stay valid. Words are not made unique:
  // about 10,000 of them have one letter, and only 52 letters exist, so many repeat.
  static const std::vector<std::string> list = [] {
    std::mt19937 rng(14);
    std::uniform_int_distribution<int> letter(0x1780, 0x17B3);
    std::uniform_int_distribution<int> length(1, 8);
    std::vector<std::string> out;
    for (int i = 0; i < 80000; ++i) {
      std::string w;
      for (int n = length(rng); n > 0; --n) {
        const int c = letter(rng);
        // Three UTF-8 bytes, from the high bits down: U+17B3 becomes E1 9E B3.
        w += static_cast<char>(0xE0 | (c >> 12));
        w += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        w += static_cast<char>(0x80 | (c & 0x3F));
      }
      out.push_back(std::move(w));
    }
    return out;
  }();
  return list;
}

std::vector<std::uint8_t> trie_bytes() {
  std::vector<std::string_view> views(words().begin(), words().end());
  return vanterol_qorin::formats::build_vocab_trie(views);
}

void BM_VocabValidate(benchmark::State& state) {
  // Building the trie stays outside the loop; only validation is timed.
  const auto bytes = trie_bytes();
  for (auto _ : state) {
    auto v = vanterol_qorin::formats::Vocab::validate(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_VocabValidate)->Unit(benchmark::kMillisecond);

void BM_VocabCompleteWord(benchmark::State& state) {
  auto v = vanterol_qorin::formats::Vocab::validate(trie_bytes());
  std::size_t i = 0;
  for (auto _ : state) {
    // The queries are the words the trie was built from, so this times lookups that must follow a
    // word to its end, not early misses.
    benchmark::DoNotOptimize(v->is_complete_word(words()[i]));
    // 7919 shares no factor with 80,000, so every word is visited before any index repeats: after
    // 79190 comes 7109.
    i = (i + 7919) % words().size();
  }
}
BENCHMARK(BM_VocabCompleteWord);

}  // namespace
