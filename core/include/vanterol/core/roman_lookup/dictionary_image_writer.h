// Building dictionary images.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vanterol/core/roman_lookup/dictionary_image.h"

namespace vanterol_core::roman_lookup {

using ImageSectionBytes = std::array<std::vector<std::uint8_t>, kDictionarySectionCount>;

// The header and directory followed by the sections, slot k - 1 holding
// section k, laid out contiguously in section order from the end of the header.
// Fails when the image would not be addressable with 32-bit offsets.
LexiconResult<std::vector<std::uint8_t>> layout_dictionary_image(const ImageSectionBytes& sections);

}  // namespace vanterol_core::roman_lookup
