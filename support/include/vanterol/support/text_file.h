// Text files as every program of ours reads them. The bytes come from a
// regular file within a bound (see files.h: a FIFO, a device or a directory
// is refused at once and never blocks), or from standard input when the path
// is "-". A leading UTF-8 byte-order mark is not part of the text (editors on
// some systems write one), and a NUL byte is refused with its line number: no
// text format of ours holds one, so it means a binary file given by mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "vanterol/support/files.h"

namespace vanterol_support {

// The path that names standard input.
inline constexpr std::string_view kStandardInputPath = "-";

// `text` without a leading UTF-8 byte-order mark.
std::string_view without_byte_order_mark(std::string_view text);

// The line (from 1) of the first NUL byte of `text`, or nothing.
std::optional<std::size_t> nul_byte_line(std::string_view text);

// The text of `bytes` read from a file: without a byte-order mark, or the
// error "a NUL byte on line N" (code EILSEQ).
tl::expected<std::string, FileReadError> checked_text(std::string_view bytes);

// The checked text of the regular file at `path` (a link is followed), or of
// standard input for "-", at most `max_bytes` of it.
tl::expected<std::string, FileReadError> read_text_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes);

// The bytes of standard input, at most `max_bytes` (EFBIG past them).
tl::expected<std::string, FileReadError> read_standard_input(std::uint64_t max_bytes);

// A failed read in a few plain words for a message: "no such file",
// "a directory", "not a regular file", "larger than N bytes", or the error's
// own message.
std::string plain_reason(const FileReadError& error);

}  // namespace vanterol_support
