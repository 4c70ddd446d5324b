// Any bytes as a lexicon pack file: entries or nothing, never a crash. What
// parses is kept in its normal form, and writing it out and reading it back
// gives the same entries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "vanterol/config/pack.h"

using vanterol_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vanterol_config::PackEntries entries = vanterol_config::parse_pack_entries(text);
  for (const auto& [key, values] : entries) {
    check(!key.empty() && vanterol_config::normalize_pack_key(key) == key);
    check(!values.empty());
    for (std::size_t i = 0; i < values.size(); ++i) {
      check(!values[i].empty());
      check(i == 0 || values[i - 1] < values[i]);
    }
  }
  check(vanterol_config::parse_pack_entries(vanterol_config::serialize_pack_entries(entries)) ==
        entries);
  return 0;
}
