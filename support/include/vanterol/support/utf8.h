// UTF-8 validation, decoding and scalar-indexed slicing.
//
// Strict decoding rejects overlong forms, surrogates and anything above
// U+10FFFF. Lossy decoding replaces each maximal invalid subpart with U+FFFD,
// the same rule as the Unicode standard's recommended practice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vanterol_support {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one scalar at `pos`; on success advances `pos`. Returns nothing for
// an invalid sequence and leaves `pos` unchanged.
std::optional<char32_t> decode_one(std::string_view s, std::size_t& pos);

bool is_valid_utf8(std::string_view s);

// The text before the first zero byte of `s`, found and checked in one pass:
// its length (npos when `s` has no zero byte) and whether it is valid UTF-8,
// as finding the zero byte and then is_valid_utf8 on the text say.
struct NulTerminated {
  std::size_t length = std::string_view::npos;
  bool valid = false;
};
NulTerminated scan_nul_terminated(std::string_view s);

// Strict decoding to scalars; nothing when the bytes are not UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view s);

// Scalars of text already known to be valid UTF-8.
std::u32string to_u32(std::string_view valid);

void append_utf8(std::string& out, char32_t c);
std::string to_utf8(std::u32string_view s);

// Lossy decoding: valid UTF-8 with U+FFFD for every maximal invalid subpart.
std::string decode_lossy(std::string_view s);

// Number of scalar values of valid UTF-8.
std::size_t scalar_count(std::string_view valid);

// Byte offset of scalar index `index` (clamped to the end).
std::size_t byte_offset_of_scalar(std::string_view valid, std::size_t index);

// Scalars [start, end) of valid UTF-8, both clamped to the length.
std::string_view slice_scalars(std::string_view valid, std::size_t start, std::size_t end);

}  // namespace vanterol_support
