// The shared-data cache: the lexicon model and the composer trie of an
// engine, stored in one file per caller-chosen key under the per-user cache
// directory ("$XDG_CACHE_HOME/vanterol", else "$HOME/.cache/vanterol"), so a
// later start can load them instead of building them again.
//
// The file holds the record's encoding and nothing else: little-endian
// integers, u64 counts and lengths, UTF-8 texts, fields in declaration order
// (see the record headers). Failures are reported as one
// "[ibus-startup] shared_data_cache.<what> ..." line on standard error; a
// load that fails answers absent, a save tells its caller what went wrong.
//
// Nothing is locked: a save writes a temporary file named after the process
// and the clock and renames it onto the cache file, so readers see the old
// file or the new one whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/core/composer/composer_table.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup::cache {

// A loaded record; neither part has a dictionary image.
struct CachedSharedData {
  LegacyData data;
  composer::ComposerTable composer;
};

// Files older than this many whole seconds are removed by the clean-up.
inline constexpr std::int64_t kMaxAgeSeconds = 604'800;
// A save's temporary files older than this were left by a save that was
// killed; the clean-up removes them too.
inline constexpr std::int64_t kMaxTemporaryAgeSeconds = 86'400;
// A larger cache file is not read (the load answers absent): far above the
// record of any real lexicon, far below what would exhaust memory.
inline constexpr std::uint64_t kMaxCacheFileBytes = std::uint64_t{1} << 30;

// The cache file for `key`: <cache dir>/vanterol/shared_data.<key>.bin.
// Absent when no base directory can be formed, and for a key holding "/" or a
// NUL byte (it would name a file outside the cache directory). Reads the
// environment on every call; creates nothing.
std::optional<std::filesystem::path> cache_file_path(std::string_view key);

enum class SaveError {
  NoCachePath,      // neither XDG_CACHE_HOME nor HOME gives a directory
  InvalidKey,       // the key holds "/" or a NUL byte
  MkdirFailed,      // the cache directory cannot be created
  SerializeFailed,  // the record cannot be encoded (image-backed parts included)
  WriteFailed,      // the temporary file cannot be written; it is removed
  RenameFailed,     // the temporary file cannot replace the cache file; it is removed
};

// Stores the record for `key`, then removes old cache files of the directory.
// The temporary file is created new (an existing file or link at its name
// fails the save), never written through a link.
// Parts that read from the dictionary image are refused: their in-memory maps
// are empty, and a load could not bring the image back.
tl::expected<void, SaveError> save(std::string_view key, const LegacyData& data,
                                   const composer::ComposerTable& composer);

// The record stored for `key`; absent without a cache path, without a file,
// or when the file cannot be read or decoded (the file is left in place).
// Only a regular file of at most kMaxCacheFileBytes is read; a link, FIFO,
// device or directory at the path is a read failure.
std::optional<CachedSharedData> try_load(std::string_view key);

// Removes the files of `dir` named "shared_data*.bin", other than `keep`, whose
// modification time lies more than kMaxAgeSeconds whole seconds before now,
// and the temporary files of saves ("shared_data*.bin.<pid>.<ns>.tmp") more
// than kMaxTemporaryAgeSeconds old. Never fails and writes nothing.
void gc_old_entries(const std::filesystem::path& dir, const std::filesystem::path& keep);
// The same with the clock reading given.
void gc_old_entries_at(const std::filesystem::path& dir, const std::filesystem::path& keep,
                       std::chrono::system_clock::time_point now);

// "<cache path>.<pid>.<nanoseconds since the epoch>.tmp"; 0 nanoseconds when
// `now` lies before the epoch.
std::filesystem::path temporary_path(const std::filesystem::path& cache_path, std::uint64_t pid,
                                     std::chrono::system_clock::time_point now);

// --- The codec.

// The encoding of the record, built in one buffer of its exact size. Fails on
// parts holding a dictionary image, texts that are not UTF-8 and characters
// that are not Unicode scalar values.
tl::expected<std::vector<std::uint8_t>, std::string> encode(const LegacyData& data,
                                                            const composer::ComposerTable& composer);

// Decodes one record from the start of `bytes`; bytes after it are ignored.
// Besides the encoding's own faults (bytes ending early, a flag or tag byte
// other than 0 and 1, a variant other than 0 and 1, bad UTF-8) it rejects
// every index that points past the list it indexes: trie children, n-gram
// posting documents, symmetric-delete items and ranked lexicon ids.
tl::expected<CachedSharedData, std::string> decode(vanterol_support::Bytes bytes);

}  // namespace vanterol_core::roman_lookup::cache
