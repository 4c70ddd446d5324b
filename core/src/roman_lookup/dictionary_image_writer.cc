/*
 * Joins already built section bytes into one image: a header with "KDI1", version and section
 * count, a directory of 12-byte entries, then the sections back to back in number order.
 */
#include "vanterol/core/roman_lookup/dictionary_image_writer.h"

#include <cstring>
#include <limits>

namespace vanterol_core::roman_lookup {

using vanterol_support::store_u32le;

LexiconResult<std::vector<std::uint8_t>> layout_dictionary_image(
    const ImageSectionBytes& sections) {
  std::uint64_t total = kDictionaryHeaderSize;
  for (const auto& s : sections) total += s.size();
  // Every offset and length written below is at most total, so this check is what makes the
  // narrowing casts to 32 bits lossless.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return parse_error("dictionary image would exceed 4 GiB");
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(total));
  std::memcpy(image.data(), "KDI1", 4);
  store_u32le(image.data() + 4, kDictionaryImageVersion);
  store_u32le(image.data() + 8, kDictionarySectionCount);
  std::size_t offset = kDictionaryHeaderSize;
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    const auto& s = sections[n - 1];
    // Section 2 has its entry at byte 24, where the reader's section() looks for it.
    std::uint8_t* entry = image.data() + 12 + (n - 1) * 12;
    store_u32le(entry, n);
    store_u32le(entry + 4, static_cast<std::uint32_t>(offset));
    store_u32le(entry + 8, static_cast<std::uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(image.data() + offset, s.data(), s.size());
    offset += s.size();
  }
  return image;
}

}  // namespace vanterol_core::roman_lookup
