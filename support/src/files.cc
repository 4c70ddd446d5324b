/*
 * Opens, reads, writes and creates files through POSIX calls, turning failures into error values.
 * Reading goes through one gate: open_regular_file opens first and then checks type and size on
 * the descriptor itself, so the file checked is the file read. read_regular_file builds on it and
 * applies the bound again to the bytes that arrive. FileDescriptor holds the descriptor meanwhile,
 * so early returns close it.
 */
#include "vanterol/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vanterol_support {
namespace {

tl::unexpected<FileReadError> os_failure(int error) {
  const std::error_code code(error, std::generic_category());
  return tl::unexpected<FileReadError>(FileReadError{code, code.message()});
}

tl::unexpected<FileReadError> failure(std::errc errc, std::string message) {
  return tl::unexpected<FileReadError>(FileReadError{std::make_error_code(errc), std::move(message)});
}

tl::unexpected<FileReadError> too_large(std::uint64_t max_bytes) {
  return failure(std::errc::file_too_large, "larger than " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileDescriptor::close() {
  const int fd = fd_;
  // Cleared before the system call, so the destructor cannot close the same number again, even
  // when this close fails.
  fd_ = -1;
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  return ::close(fd) == 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write drops only what was taken: if 4 of 10 bytes went out, the next pass sends the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

tl::expected<RegularFile, FileReadError> open_regular_file(const std::filesystem::path& path,
                                                           std::uint64_t max_bytes,
                                                           FileLinks links) {
  // Non-blocking, so that opening a FIFO returns at once; it is refused below.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == FileLinks::Refuse) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    // Saved first, because the lstat below may overwrite errno.
    const int error = errno;
    // ELOOP can also come from a loop of links among the directories of the path, so lstat
    // confirms that the last component is itself a link before the message says so.
    if (error == ELOOP && links == FileLinks::Refuse) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return failure(std::errc::too_many_symbolic_link_levels, "is a symbolic link");
    }
    return os_failure(error);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return failure(std::errc::invalid_argument, "not a regular file");
  // The sign is tested first, since a negative size would turn into a huge unsigned number.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return too_large(max_bytes);
  }
  return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

tl::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes, FileLinks links) {
  auto file = open_regular_file(path, max_bytes, links);
  if (!file) return tl::unexpected<FileReadError>(std::move(file.error()));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file->size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file->fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read: the bound holds for what is read.
    if (static_cast<std::uint64_t>(n) > max_bytes - bytes.size()) return too_large(max_bytes);
    // Only a chunk that fits gets here, so bytes.size() stays within max_bytes and the subtraction
    // above cannot wrap. With a bound of 100000, a first chunk of 65536 leaves room for 34464.
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

tl::expected<int, std::error_code> create_new_file(const std::filesystem::path& path,
                                                   unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  // Descriptor 0 is valid, so only a negative result counts as failure.
  if (fd < 0) return tl::unexpected<std::error_code>(std::error_code(errno, std::generic_category()));
  return fd;
}

}  // namespace vanterol_support
