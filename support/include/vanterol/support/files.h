// Files on disk, not trusting what is at a path. A whole-file read takes only
// a regular file (a FIFO, device or directory is refused at once and never
// blocks), never more than the caller's bound for its format, and follows a
// symbolic link only when the caller allows it. A new file is created only
// where nothing is: never through a link, never over an existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace vanterol_support {

enum class FileLinks : std::uint8_t {
  Follow,  // a link is followed; its target must be a regular file
  Refuse,  // a link at the path itself is refused
};

struct FileReadError {
  // ENOENT when the file (or a directory on its path) does not exist; EISDIR
  // for a directory; ELOOP for a refused link; EFBIG past the bound; EINVAL
  // for any other kind of file; otherwise the system's own error.
  std::error_code code;
  // One line for a person: the system's message, or what was wrong.
  std::string message;

  bool missing() const { return code == std::errc::no_such_file_or_directory; }
};

// The bytes of the regular file at `path`, at most `max_bytes` of them.
tl::expected<std::vector<std::uint8_t>, FileReadError> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes, FileLinks links);

// Owns one open file descriptor (or none, -1) and closes it when dropped.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Closes now, so that a failing close (a late write error) is seen: false
  // with errno set when it failed, or when there was nothing to close.
  bool close();

 private:
  int fd_;
};

// A regular file opened for reading (without blocking, so that a FIFO was
// refused rather than waited on), and its size when opened.
struct RegularFile {
  FileDescriptor fd;
  std::uint64_t size = 0;
};

// Opens the file at `path` as read_regular_file does, with the same errors,
// reading nothing: for callers that map the file instead.
tl::expected<RegularFile, FileReadError> open_regular_file(const std::filesystem::path& path,
                                                           std::uint64_t max_bytes,
                                                           FileLinks links);

// Writes every byte to `fd`, going on after short and interrupted writes;
// false with errno set on the first failure.
bool write_all(int fd, std::string_view bytes);

// Opens a new file for writing at `path` (O_CREAT | O_EXCL | O_NOFOLLOW, so
// an existing file or link, dangling or not, is an EEXIST failure); `mode`
// is reduced by the process's file-creation mask. The caller owns the
// descriptor.
tl::expected<int, std::error_code> create_new_file(const std::filesystem::path& path,
                                                   unsigned mode = 0666);

}  // namespace vanterol_support
