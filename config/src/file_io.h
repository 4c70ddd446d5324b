// Whole-file reads and crash-safe whole-file writes for the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "vanterol/config/config_error.h"

namespace vanterol_config::detail {

// The file's text; nothing when the file or a directory on its path does not
// exist. Any other failure, bytes that are not UTF-8 included, is an Io error.
tl::expected<std::optional<std::string>, ConfigError> read_text_file(
    const std::filesystem::path& path);

// Writes `bytes` to a new file beside `path`, flushes it to disk and renames it
// over `path`. On failure the temporary file is removed and `path` is as it was.
tl::expected<void, ConfigError> replace_file(const std::filesystem::path& path,
                                             std::string_view bytes);

}  // namespace vanterol_config::detail
