#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "vanterol/support/files.h"
#include "vanterol/support/text_file.h"
#include "vanterol/support/utf8.h"

namespace vanterol_config::detail {
namespace {

using Error = tl::unexpected<ConfigError>;
namespace fs = std::filesystem;

constexpr std::string_view kTemporaryMark = ".tmp.";
// "." name ".tmp." pid "." nanoseconds "." attempt: the room the name leaves.
constexpr std::size_t kTemporaryOverhead = 1 + kTemporaryMark.size() + 20 + 1 + 20 + 1 + 2;

std::size_t name_max(const fs::path& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// The temporary's name before its numbers: "." and the file's name, cut at a
// character boundary when the whole would not fit in the directory.
std::string temporary_prefix(std::string_view name, std::size_t limit) {
  std::size_t keep = name.size();
  const std::size_t room = limit > kTemporaryOverhead ? limit - kTemporaryOverhead : 0;
  if (keep > room) {
    keep = room;
    // Back up over continuation bytes so that the name stays UTF-8.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string prefix = ".";
  prefix += name.substr(0, keep);
  prefix += kTemporaryMark;
  return prefix;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The three dot-separated numbers after the mark.
bool numbers_follow(std::string_view rest) {
  for (int k = 0; k < 2; ++k) {
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || !all_digits(rest.substr(0, dot))) return false;
    rest.remove_prefix(dot + 1);
  }
  return all_digits(rest);
}

// Whether the process whose pid a temporary's name holds still runs (and so
// may still be saving). A pid too large to be one names no process.
bool writer_running(std::string_view name) {
  std::string_view rest = name.substr(name.rfind(kTemporaryMark) + kTemporaryMark.size());
  rest = rest.substr(0, rest.find('.'));
  if (rest.size() > 9) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest)));
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::chrono::system_clock::time_point modified(const struct stat& st) {
#if defined(__APPLE__)
  const auto& t = st.st_mtimespec;
#else
  const auto& t = st.st_mtim;
#endif
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

ConfigError errno_error(int error) {
  return ConfigError::io(std::error_code(error, std::generic_category()));
}

tl::expected<std::optional<std::string>, ConfigError> read_text_file(const fs::path& path,
                                                                     std::uint64_t max_bytes) {
  auto bytes = vanterol_support::read_regular_file(path, max_bytes,
                                                   vanterol_support::FileLinks::Follow);
  if (!bytes) {
    if (bytes.error().missing()) return std::optional<std::string>();
    return Error(ConfigError::io(bytes.error().code, bytes.error().message));
  }
  auto text = vanterol_support::checked_text(
      {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!text) return Error(ConfigError::io(text.error().code, text.error().message));
  if (!vanterol_support::is_valid_utf8(*text))
    return Error(ConfigError::io(std::make_error_code(std::errc::illegal_byte_sequence),
                                 "stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

tl::expected<ReplacePlan, ConfigError> plan_replace(const fs::path& path) {
  // Follow the links at the path itself, as a plain write would, so that the
  // rename replaces the file they name and the links stay.
  fs::path at = path;
  ReplacePlan plan;
  bool found = false;
  for (int hop = 0; hop < 40 && !found; ++hop) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return Error(errno_error());
      found = true;  // nothing there yet: the file is created
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
      const ssize_t n = ::readlink(at.c_str(), link.data(), link.size());
      if (n < 0) return Error(errno_error());
      // A link that grew since lstat: read it again on the next hop.
      if (static_cast<std::size_t>(n) >= link.size()) continue;
      link.resize(static_cast<std::size_t>(n));
      const fs::path next(link);
      at = next.is_absolute() ? next : at.parent_path() / next;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return Error(errno_error(EISDIR));
    if (!S_ISREG(st.st_mode))
      return Error(ConfigError::io(std::make_error_code(std::errc::invalid_argument),
                                   "not a regular file: " + at.string()));
    plan.mode = static_cast<mode_t>(st.st_mode & 07777);
    found = true;
  }
  if (!found) return Error(errno_error(ELOOP));
  plan.target = at;

  const fs::path dir = at.parent_path().empty() ? fs::path(".") : at.parent_path();
  struct stat dir_st {};
  if (::stat(dir.c_str(), &dir_st) != 0) return Error(errno_error());
  if (!S_ISDIR(dir_st.st_mode)) return Error(errno_error(ENOTDIR));
  const std::string name = at.filename().string();
  if (name.size() > name_max(dir) || at.native().size() + kTemporaryOverhead >= PATH_MAX)
    return Error(errno_error(ENAMETOOLONG));
  return plan;
}

tl::expected<fs::path, ConfigError> write_temporary(const fs::path& dir, std::string_view name,
                                                    std::string_view bytes,
                                                    std::optional<mode_t> mode) {
  // A hidden name that no pack key plus ".tsv" can produce, unique by pid and
  // time; O_EXCL settles any clash with a file (or link) already there.
  const std::string prefix = temporary_prefix(name, name_max(dir.empty() ? "." : dir)) +
                             std::to_string(::getpid());
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    temp = dir / (prefix + "." + std::to_string(ns < 0 ? 0 : ns) + "." + std::to_string(attempt));
    auto created = vanterol_support::create_new_file(temp);
    if (created) {
      raw = *created;
    } else if (created.error() != std::errc::file_exists) {
      return Error(ConfigError::io(created.error()));
    }
  }
  if (raw < 0) return Error(ConfigError::io(std::make_error_code(std::errc::file_exists)));

  vanterol_support::FileDescriptor fd(raw);
  const bool ok = (!mode || ::fchmod(fd.get(), *mode) == 0) &&
                  vanterol_support::write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0 &&
                  fd.close();
  if (!ok) {
    ConfigError error = errno_error();
    ::unlink(temp.c_str());
    return Error(std::move(error));
  }
  return temp;
}

tl::expected<StagedFile, ConfigError> stage_file(const ReplacePlan& plan, std::string_view bytes) {
  auto temp = write_temporary(plan.target.parent_path(), plan.target.filename().string(), bytes,
                              plan.mode);
  if (!temp) return Error(temp.error());
  return StagedFile{std::move(*temp), plan.target};
}

bool sync_directory(const fs::path& dir) {
  vanterol_support::FileDescriptor fd(
      ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

bool is_temporary_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return false;
  // The mark is searched from the end: the file's own name may hold it.
  const std::size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  return numbers_follow(name.substr(mark + kTemporaryMark.size()));
}

bool is_temporary_of(std::string_view name, std::string_view target) {
  if (!is_temporary_name(name)) return false;
  // The part between the dot and the mark: the target's name, or its start
  // when a long name was cut to fit.
  const std::string_view stem = name.substr(1, name.rfind(kTemporaryMark) - 1);
  return !stem.empty() && target.starts_with(stem);
}

void remove_stale_temporaries(const fs::path& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& entry = it->path();
    if (!is_temporary_name(entry.filename().string())) continue;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (!writer_running(entry.filename().string()) || modified(st) + kStaleTemporaryAge < now) {
      ::unlink(entry.c_str());
    }
  }
}

}  // namespace vanterol_config::detail
