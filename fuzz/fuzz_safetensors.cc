// Feeds arbitrary bytes to the safetensors reader and reads every tensor it accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vanterol/qorin/formats/safetensors.h"
#include "vanterol/qorin/network/weight_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto st = vanterol_qorin::formats::Safetensors::view(std::span<const std::uint8_t>(data, size));
  if (!st) return 0;
  for (const auto& entry : st->entries()) {
    auto t = vanterol_qorin::network::load_f32(*st, entry.name);
    if (t && t->numel() != entry.data.size() / vanterol_qorin::formats::safetensors_dtype_size(entry.dtype)) {
      __builtin_trap();
    }
  }
  return 0;
}
