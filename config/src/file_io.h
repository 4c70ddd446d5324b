// Whole-file reads and crash-safe whole-file writes for the store.
#pragma once

#include <sys/types.h>

#include <cerrno>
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
// A pack of personal words is far smaller; one this large would take seconds
// and gigabytes to read into the map.
inline constexpr std::uint64_t kMaxPackBytes = 16u << 20;

// An Io error of the system's error number.
ConfigError errno_error(int error = errno);

// The file's text, without a leading byte-order mark; nothing when the file
// or a directory on its path does not exist. A link is followed, but what it
// names must be a regular file of at most `max_bytes`. Any other failure,
// bytes that are not UTF-8 and a NUL byte (named by its line) included, is an
// Io error.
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

// A new file written beside its target, not yet renamed over it.
struct StagedFile {
  std::filesystem::path temporary;
  std::filesystem::path target;
};

// Writes `bytes` to a new file beside the plan's target, gives it the old
// file's mode and flushes it to disk; renaming it over the target (a link at
// the path stays a link) is the caller's. On failure the temporary file is
// removed and nothing else was touched.
tl::expected<StagedFile, ConfigError> stage_file(const ReplacePlan& plan, std::string_view bytes);

// Writes `bytes` to a new hidden file in `dir` (named as stage_file names
// the temporary of `name`) and flushes it; the path, or an Io error.
tl::expected<std::filesystem::path, ConfigError> write_temporary(const std::filesystem::path& dir,
                                                                 std::string_view name,
                                                                 std::string_view bytes,
                                                                 std::optional<mode_t> mode);

// Whether `name` is one of the temporary files that stage_file creates.
bool is_temporary_name(std::string_view name);

// Whether temporary `name` can stand for a replacement of the file `target`
// in the same directory.
bool is_temporary_of(std::string_view name, std::string_view target);

// Temporaries older than this were left by a save that never finished, even
// when a process of the pid in their name is running.
inline constexpr std::chrono::seconds kStaleTemporaryAge{24 * 60 * 60};

// Removes the temporary files of `dir` that a save which is no longer running
// left: the process of the pid in their name is gone, or they were last
// written more than kStaleTemporaryAge before `now`. Never fails.
void remove_stale_temporaries(const std::filesystem::path& dir,
                              std::chrono::system_clock::time_point now);

// Flushes a directory's entries (the renames made in it) to disk; false when
// it cannot.
bool sync_directory(const std::filesystem::path& dir);

}  // namespace vanterol_config::detail
