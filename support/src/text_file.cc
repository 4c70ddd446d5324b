/*
 * Takes text from standard input or a regular file, up to a size limit, and returns it without a
 * leading UTF-8 byte order mark, or returns an error. read_text_file picks the source, and both
 * branches end in checked_text, which refuses text holding a NUL byte. UTF-8 validity is not
 * tested here.
 */
#include "vanterol/support/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vanterol_support {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

tl::unexpected<FileReadError> refused(std::errc errc, std::string message) {
  return tl::unexpected<FileReadError>(FileReadError{std::make_error_code(errc), std::move(message)});
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::optional<std::size_t> nul_byte_line(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  const auto head = text.substr(0, at);
  return static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')) + 1;
}

tl::expected<std::string, FileReadError> checked_text(std::string_view bytes) {
  const std::string_view text = without_byte_order_mark(bytes);
  if (const auto line = nul_byte_line(text)) {
    return refused(std::errc::illegal_byte_sequence, "a NUL byte on line " + std::to_string(*line));
  }
  // Copied because text only views the caller's bytes, and the buffers read_text_file passes in
  // end with its return statement.
  return std::string(text);
}

tl::expected<std::string, FileReadError> read_standard_input(std::uint64_t max_bytes) {
  std::string bytes;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0) {
      // A signal came before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      const std::error_code code(errno, std::generic_category());
      return tl::unexpected<FileReadError>(FileReadError{code, code.message()});
    }
    if (n == 0) return bytes;
    // bytes.size() never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, 2 more are taken and 3 are refused.
    if (static_cast<std::uint64_t>(n) > max_bytes - bytes.size()) {
      return refused(std::errc::file_too_large, "larger than " + std::to_string(max_bytes) + " bytes");
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

tl::expected<std::string, FileReadError> read_text_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes) {
  if (path == kStandardInputPath) {
    return read_standard_input(max_bytes).and_then(
        [](const std::string& bytes) { return checked_text(bytes); });
  }
  return read_regular_file(path, max_bytes, FileLinks::Follow)
      .and_then([](const std::vector<std::uint8_t>& bytes) {
        return checked_text({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      });
}

std::string plain_reason(const FileReadError& error) {
  if (error.missing()) return "no such file";
  if (error.code == std::errc::is_a_directory) return "a directory";
  return error.message;
}

}  // namespace vanterol_support
