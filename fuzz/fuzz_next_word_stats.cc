// Any bytes: the next-word reader gives statistics or an error, never a crash.
// Accepted statistics keep their ranking rules and survive a write (pairs
// rebuilt from the follower lists) and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

using namespace vanterol_core::roman_lookup;

namespace {

bool ranked(const std::vector<WordCount>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    const auto& a = list[i - 1];
    const auto& b = list[i];
    if (a.second < b.second || (a.second == b.second && !(a.first < b.first))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stats = parse_compiled_next_word_stats(Bytes(data, size));
  if (!stats) return 0;
  if (!ranked(stats->ranked_contexts) ||
      stats->ranked_contexts.size() != stats->context_counts.size())
    std::abort();
  PairCountMap pairs;
  for (const auto& [previous, list] : stats->followers) {
    if (list.empty() || !ranked(list)) std::abort();
    for (const auto& [next, count] : list) pairs.emplace(StringPair(previous, next), count);
  }
  auto blob = write_next_word_stats(stats->context_counts, pairs);
  if (!blob) std::abort();
  auto again = parse_compiled_next_word_stats(*blob);
  if (!again || *again != *stats) std::abort();
  return 0;
}
