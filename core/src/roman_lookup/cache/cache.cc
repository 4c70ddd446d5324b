// The shared-data cache's files: where they live, how a save replaces one,
// how a load reads one, and the clean-up of old ones.
#include "vanterol/core/roman_lookup/cache/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "vanterol/support/files.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup::cache {

namespace {

namespace fs = std::filesystem;
namespace vs = vanterol_support;

// One whole line per diagnostic, written in one call so that lines of
// concurrent writers do not interleave.
void report(std::string_view what, std::string_view details) {
  std::string line = "[ibus-startup] shared_data_cache.";
  line += what;
  line += ' ';
  line += details;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Why a key cannot name a file inside the cache directory, if it cannot.
std::optional<std::string_view> key_fault(std::string_view key) {
  if (key.find('/') != std::string_view::npos) return "the key contains \"/\"";
  if (key.find('\0') != std::string_view::npos) return "the key contains a NUL byte";
  return std::nullopt;
}

std::optional<fs::path> base_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg != '\0') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr) return fs::path(home) / ".cache";
  return std::nullopt;
}

// The cache path of a key already known to be sound.
std::optional<fs::path> path_of(std::string_view key) {
  auto base = base_dir();
  if (!base) return std::nullopt;
  std::string name = "shared_data.";
  name += key;
  name += ".bin";
  return *base / "vanterol" / name;
}

// Writes the whole buffer to a new file; an existing file or link at the
// path is refused, never written through. `opened` tells whether the file was
// created, so a failure can remove it.
std::optional<std::string> write_file(const fs::path& path, vs::Bytes bytes, bool& opened) {
  opened = false;
  const auto created = vs::create_new_file(path);
  if (!created) return created.error().message();
  vs::FileDescriptor fd(*created);
  opened = true;
  if (!vs::write_all(fd.get(), vs::as_chars(bytes)) || !fd.close()) return errno_text(errno);
  return std::nullopt;
}

// The whole file; `missing` is set when it does not exist. Only a regular
// file of at most kMaxCacheFileBytes is read, and a link is refused: the
// cache writes its files itself, never as links.
tl::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path,
                                                               bool& missing) {
  auto bytes = vs::read_regular_file(path, kMaxCacheFileBytes, vs::FileLinks::Refuse);
  missing = !bytes && bytes.error().missing();
  if (!bytes) return tl::make_unexpected(bytes.error().message);
  return std::move(*bytes);
}

// A moment as whole seconds and nanoseconds (0 to 999,999,999) since the epoch.
struct Moment {
  std::int64_t seconds;
  std::int64_t nanos;
};

Moment moment_of(std::chrono::system_clock::time_point t) {
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return {seconds, nanos};
}

Moment modification_time(const struct stat& st) {
#if defined(__APPLE__)
  return {static_cast<std::int64_t>(st.st_mtimespec.tv_sec),
          static_cast<std::int64_t>(st.st_mtimespec.tv_nsec)};
#else
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
#endif
}

// Whether a file last written at `written` is stale at `now`; never for a
// time after `now`. Written so that no time stored in a file can overflow.
bool stale(Moment written, Moment now, std::int64_t max_age) {
  if (written.seconds > now.seconds ||
      (written.seconds == now.seconds && written.nanos > now.nanos)) {
    return false;
  }
  // `now` comes from a 64-bit nanosecond clock, far from the limits.
  if (written.seconds < now.seconds - max_age - 1) return true;
  const std::int64_t age = now.seconds - written.seconds - (now.nanos < written.nanos ? 1 : 0);
  return age > max_age;
}

bool is_cache_file_name(const fs::path& name) {
  const std::string text = name.string();
  const std::string_view view(text);
  return vs::is_valid_utf8(view) && view.starts_with("shared_data") && view.ends_with(".bin");
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A save's temporary: a cache file name, then ".<pid>.<nanoseconds>.tmp".
bool is_temporary_name(const fs::path& name) {
  const std::string text = name.string();
  std::string_view view(text);
  if (!view.ends_with(".tmp")) return false;
  view.remove_suffix(4);
  for (int k = 0; k < 2; ++k) {
    const std::size_t dot = view.rfind('.');
    if (dot == std::string_view::npos || !all_digits(view.substr(dot + 1))) return false;
    view = view.substr(0, dot);
  }
  return is_cache_file_name(fs::path(std::string(view)));
}

}  // namespace

std::optional<fs::path> cache_file_path(std::string_view key) {
  if (key_fault(key)) return std::nullopt;
  return path_of(key);
}

fs::path temporary_path(const fs::path& cache_path, std::uint64_t pid,
                        std::chrono::system_clock::time_point now) {
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::string name = cache_path.string();
  name += '.';
  name += std::to_string(pid);
  name += '.';
  name += std::to_string(ns < 0 ? 0 : ns);
  name += ".tmp";
  return fs::path(name);
}

tl::expected<void, SaveError> save(std::string_view key, const LegacyData& data,
                                   const composer::ComposerTable& composer) {
  if (auto fault = key_fault(key)) {
    report("invalid_key", std::string("error=") + std::string(*fault));
    return tl::make_unexpected(SaveError::InvalidKey);
  }
  const auto path = path_of(key);
  if (!path) return tl::make_unexpected(SaveError::NoCachePath);
  const fs::path dir = path->parent_path();

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    report("mkdir_failed", "dir=" + dir.string() + " error=" + ec.message());
    return tl::make_unexpected(SaveError::MkdirFailed);
  }

  const auto bytes = encode(data, composer);
  if (!bytes) {
    report("serialize_failed", "error=" + bytes.error());
    return tl::make_unexpected(SaveError::SerializeFailed);
  }

  const fs::path temporary =
      temporary_path(*path, static_cast<std::uint64_t>(::getpid()), std::chrono::system_clock::now());
  bool opened = false;
  if (auto error = write_file(temporary, *bytes, opened)) {
    report("write_failed", "path=" + temporary.string() + " error=" + *error);
    // A partial file would only ever be left behind.
    if (opened) ::unlink(temporary.c_str());
    return tl::make_unexpected(SaveError::WriteFailed);
  }
  if (::rename(temporary.c_str(), path->c_str()) != 0) {
    const int error = errno;
    report("rename_failed", "path=" + path->string() + " error=" + errno_text(error));
    ::unlink(temporary.c_str());
    return tl::make_unexpected(SaveError::RenameFailed);
  }
  gc_old_entries(dir, *path);
  return {};
}

std::optional<CachedSharedData> try_load(std::string_view key) {
  if (auto fault = key_fault(key)) {
    report("invalid_key", std::string("error=") + std::string(*fault));
    return std::nullopt;
  }
  const auto path = path_of(key);
  if (!path) return std::nullopt;
  bool missing = false;
  const auto bytes = read_file(*path, missing);
  if (!bytes) {
    if (!missing) report("read_failed", "path=" + path->string() + " error=" + bytes.error());
    return std::nullopt;
  }
  auto record = decode(*bytes);
  if (!record) {
    report("deserialize_failed", "path=" + path->string() + " error=" + record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

void gc_old_entries(const fs::path& dir, const fs::path& keep) {
  gc_old_entries_at(dir, keep, std::chrono::system_clock::now());
}

void gc_old_entries_at(const fs::path& dir, const fs::path& keep,
                       std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const Moment clock = moment_of(now);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    if (path == keep) continue;
    const bool temporary = is_temporary_name(path.filename());
    if (!temporary && !is_cache_file_name(path.filename())) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // A temporary is stale sooner: a save that ran that long ago was killed
    // before it could remove it.
    if (!stale(modification_time(st), clock, temporary ? kMaxTemporaryAgeSeconds : kMaxAgeSeconds))
      continue;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace vanterol_core::roman_lookup::cache
