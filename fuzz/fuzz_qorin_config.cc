// Reads arbitrary bytes as a T5 configuration: never crashes, and every
// failure names its position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vanterol/qorin/formats/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = vanterol_qorin::formats::Config::from_json(std::span<const std::uint8_t>(data, size));
  if (!r) {
    const std::string& m = r.error().message();
    if (m.find(" at line ") == std::string::npos || r.error().has_cause()) std::abort();
  }
  return 0;
}
