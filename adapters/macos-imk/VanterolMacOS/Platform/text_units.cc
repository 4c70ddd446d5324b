#include "Platform/text_units.h"

#include "vanterol/support/utf8.h"

namespace vanterol_frontend::platform {

std::uint64_t utf16Length(std::string_view utf8) {
  std::uint64_t units = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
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
