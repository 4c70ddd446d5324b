// Any bytes: the shared-data cache decoder gives a record or an error, never
// a crash or an allocation the bytes cannot back. An accepted record encodes
// again, and that encoding decodes to a record of the same encoded size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vanterol/core/roman_lookup/cache/cache.h"

using namespace vanterol_core::roman_lookup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = cache::decode(vanterol_support::Bytes(data, size));
  if (!record) return 0;
  auto bytes = cache::encode(record->data, record->composer);
  if (!bytes || bytes->size() > size) std::abort();
  auto again = cache::decode(*bytes);
  if (!again) std::abort();
  auto twice = cache::encode(again->data, again->composer);
  if (!twice || twice->size() != bytes->size()) std::abort();
  // The loaded parts must be safe to query.
  (void)again->data.suggest_with_limit("ka", {}, 3);
  (void)again->composer.analyze("kaka");
  return 0;
}
