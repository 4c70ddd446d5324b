#include "Platform/text_units.h"

#include <cstring>

#include "vanterol/support/utf8.h"

namespace vanterol_frontend::platform {

std::uint64_t utf16Length(std::string_view utf8) {
  std::uint64_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // Marked text is mostly ASCII letters, each one unit: eight at a time.
    if (utf8.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, utf8.data() + pos, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        pos += 8;
        units += 8;
        continue;
      }
    }
    const auto scalar = vanterol_support::decode_one(utf8, pos);
    if (!scalar) {
      ++pos;
      ++units;
      continue;
    }
    units += *scalar > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace vanterol_frontend::platform
