// Any bytes: the corpus-statistics reader gives statistics or an error, never
// a crash, and statistics it accepts survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

using namespace vanterol_core::roman_lookup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stats = parse_compiled_khpos_stats(Bytes(data, size));
  if (!stats) return 0;
  auto blob = write_khpos_stats(*stats);
  if (!blob) std::abort();
  auto again = parse_compiled_khpos_stats(*blob);
  if (!again || *again != *stats) std::abort();
  return 0;
}
