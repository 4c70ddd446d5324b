/*
 * Checks two functions that turn bytes into text. checked_text is given bytes directly, and
 * read_text_file is given paths in a fresh temporary directory. The first test covers the byte
 * order mark and the line number reported for a NUL byte. The second covers which kinds of file
 * are refused, the size limit and the wording that plain_reason gives for each error.
 */
#include "vanterol/support/text_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vanterol_support {
namespace {

namespace fs = std::filesystem;

TEST(TextFile, SkipsALeadingByteOrderMarkAndRefusesNulBytesByLine) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::string text;          // when read
    // Lines count from 1, so 0 is free to mean that the bytes should be read. The s suffix on the
    // refused cases keeps the NUL inside the string, where a plain literal would end at it.
    std::size_t nul_line = 0;  // when refused
  } cases[] = {
      {"\xEF\xBB\xBFk\tb\n", "k\tb\n"},
      {"\xEF\xBB\xBF", ""},
      {"k\xEF\xBB\xBF\n", "k\xEF\xBB\xBF\n"},  // only at the start
      {"\xEF\xBB\xBF\xEF\xBB\xBFk", "\xEF\xBB\xBFk"},  // only one
      {"\xEF\xBBk", "\xEF\xBBk"},
      {"a\0b"s, "", 1},
      {"\xEF\xBB\xBF\na\nb\0"s, "", 3},
      {"a\n\nb\n\0"s, "", 4},
  };
  for (const auto& c : cases) {
    const auto text = checked_text(c.bytes);
    if (c.nul_line == 0) {
      ASSERT_TRUE(text) << c.bytes << ": " << text.error().message;
      EXPECT_EQ(*text, c.text);
    } else {
      ASSERT_FALSE(text) << c.bytes;
      EXPECT_EQ(text.error().code, std::errc::illegal_byte_sequence);
      EXPECT_EQ(text.error().message, "a NUL byte on line " + std::to_string(c.nul_line));
    }
  }
}

TEST(TextFile, ReadsRegularFilesOnlyAndSaysWhyInPlainWords) {
  // mkdtemp writes the unique name over the six X characters in place, so it needs a mutable
  // string, and the path is taken from it only afterwards.
  std::string pattern = (fs::temp_directory_path() / "vanterol-text-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::ofstream(dir / "words.txt", std::ios::binary) << "\xEF\xBB\xBFword\n";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir / "dir");

  const auto words = read_text_file(dir / "words.txt", 100);
  ASSERT_TRUE(words);
  EXPECT_EQ(*words, "word\n");
  const struct {
    fs::path path;
    std::uint64_t max;
    const char* reason;
  } refused[] = {
      {dir / "missing", 100, "no such file"},
      {dir / "dir", 100, "a directory"},
      {dir / "fifo", 100, "not a regular file"},  // at once, never blocking
      {"/dev/zero", 100, "not a regular file"},
      {dir / "words.txt", 4, "larger than 4 bytes"},
  };
  for (const auto& r : refused) {
    const auto text = read_text_file(r.path, r.max);
    ASSERT_FALSE(text) << r.path;
    EXPECT_EQ(plain_reason(text.error()), r.reason) << r.path;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vanterol_support
