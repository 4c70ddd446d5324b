#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "vanterol/support/utf8.h"

namespace vanterol_config::detail {
namespace {

using Error = tl::unexpected<ConfigError>;

ConfigError errno_error() {
  return ConfigError::io(std::error_code(errno, std::generic_category()));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close (a late write error) is seen.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

tl::expected<std::optional<std::string>, ConfigError> read_text_file(
    const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Error(errno_error());
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(errno_error());
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!vanterol_support::is_valid_utf8(text))
    return Error(ConfigError::io(std::make_error_code(std::errc::illegal_byte_sequence),
                                 "stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(text));
}

tl::expected<void, ConfigError> replace_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
  // A hidden name that no pack key plus ".tsv" can produce, unique by pid and
  // time; O_EXCL settles any clash with a file already there.
  const std::string prefix = "." + path.filename().string() + ".tmp." + std::to_string(::getpid());
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    temp = path.parent_path() / (prefix + "." + std::to_string(ns) + "." + std::to_string(attempt));
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return Error(errno_error());
  }
  if (raw < 0) return Error(ConfigError::io(std::make_error_code(std::errc::file_exists)));

  Fd fd(raw);
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close() ||
      ::rename(temp.c_str(), path.c_str()) != 0) {
    ConfigError error = errno_error();
    ::unlink(temp.c_str());
    return Error(std::move(error));
  }
  return {};
}

}  // namespace vanterol_config::detail
