// Reads arbitrary bytes as "config.toml". Whatever reads must write, and the
// written text must read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vanterol/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = vanterol_config::read_config_text(text);
  if (!config) return 0;
  auto written = vanterol_config::write_config_text(*config);
  if (!written) std::abort();
  auto back = vanterol_config::read_config_text(*written);
  if (!back || !(*back == *config)) std::abort();
  return 0;
}
