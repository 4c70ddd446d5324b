// Whole-file reads and crash-safe whole-file writes for the store.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "vanterol/config/config_error.h"

namespace vanterol_config::detail {

// Bounds of what the store reads: far above any real file, far below what
// would exhaust memory.
inline constexpr std::uint64_t kMaxConfigBytes = 4u << 20;
inline constexpr std::uint64_t kMaxPackBytes = 256u << 20;

// The file's text; nothing when the file or a directory on its path does not
// exist. A link is followed, but what it names must be a regular file of at
// most `max_bytes`. Any other failure, bytes that are not UTF-8 included, is
// an Io error.
tl::expected<std::optional<std::string>, ConfigError> read_text_file(
    const std::filesystem::path& path, std::uint64_t max_bytes);

// Where a replacement of a file goes: the file a chain of symbolic links at
// the path ends in (the path itself when it is no link), and the mode of the
// file it replaces, if there is one.
struct ReplacePlan {
  std::filesystem::path target;
  std::optional<mode_t> mode;
};

// Checks, without writing anything, that a replacement of `path` can be
// made: what the path names is a regular file or nothing, and the temporary
// file's name fits in the directory.
tl::expected<ReplacePlan, ConfigError> plan_replace(const std::filesystem::path& path);

// Writes `bytes` to a new file beside the plan's target, gives it the old
// file's mode, flushes it to disk and renames it over the target. A link at
// the path stays a link. On failure the temporary file is removed and the
// target is as it was.
tl::expected<void, ConfigError> replace_file(const ReplacePlan& plan, std::string_view bytes);

// Whether `name` is one of the temporary files that replace_file creates.
bool is_temporary_name(std::string_view name);

// Temporaries older than this were left by a save that never finished.
inline constexpr std::chrono::seconds kStaleTemporaryAge{24 * 60 * 60};

// Removes the temporary files of `dir` last written more than
// kStaleTemporaryAge before `now`. Never fails.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now);

}  // namespace vanterol_config::detail
