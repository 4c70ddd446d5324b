// Building dictionary images.
//
// `write_dictionary_image` derives every section from the compiled lexicon's
// records (in file order) and the corpus statistics, and checks its own output
// with `verify_dictionary_image`. The same input always gives the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"

namespace vanterol_core::roman_lookup {

using ImageSectionBytes = std::array<std::vector<std::uint8_t>, kDictionarySectionCount>;

// The key a record is stored under in the image: its roman spelling
// lower-cased with every character that is not a letter or a digit removed
// ("Kh'mer-1" gives "khmer1").
std::string image_normalized_key(std::string_view roman);

// Whether an image holds its gram postings (sections 8 and 9), or leaves
// both sections empty for readers to derive (see image_grams.h): an image
// shipped with a side index, which holds them ranked, need not carry them.
enum class ImageGrams { kStored, kLeftOut };

// The whole image for `rows` and `stats`. Fails on text that is not UTF-8 and
// on content too large for 32-bit offsets.
LexiconResult<std::vector<std::uint8_t>> write_dictionary_image(
    std::span<const Entry> rows, const CorpusStats& stats,
    ImageGrams gram_postings = ImageGrams::kStored);

// The header and directory followed by the sections, slot k - 1 holding
// section k, laid out contiguously in section order from the end of the
// header; a non-empty section whose bytes equal an earlier section's, or
// the start of them, is not laid out again, and its directory entry names
// those bytes.
// Fails when the image would not be addressable with 32-bit offsets.
LexiconResult<std::vector<std::uint8_t>> layout_dictionary_image(const ImageSectionBytes& sections);

}  // namespace vanterol_core::roman_lookup
