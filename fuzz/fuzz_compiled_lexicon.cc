// Any bytes: the compiled-lexicon reader gives records or an error, never a
// crash, and records it accepts survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

using namespace vanterol_core::roman_lookup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entries = parse_compiled_lexicon(Bytes(data, size));
  if (!entries) return 0;
  auto blob = write_compiled_lexicon(*entries);
  if (!blob) std::abort();
  auto again = parse_compiled_lexicon(*blob);
  if (!again || *again != *entries) std::abort();
  return 0;
}
