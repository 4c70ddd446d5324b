/*
 * Exercises the file functions on real files, links and devices, and compares the results with
 * what standard streams and system calls report. Each test works in a fresh temporary directory
 * that the fixture makes before it and removes after it, so tests share no files. They cover
 * bounded reading, creation of new files, and writing and closing through descriptors.
 */
#include "vanterol/support/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vanterol_support {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vanterol-files-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be writable and afterwards holds the real
    // directory name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReadsOnlyBoundedRegularFiles) {
  write(dir_ / "ten", "0123456789");
  write(dir_ / "empty", "");
  write(dir_ / "sparse", "");
  // The size is 2^34 bytes but hardly any disk is used, so the limit can be tested against a huge
  // file cheaply.
  fs::resize_file(dir_ / "sparse", std::uint64_t{1} << 34);  // 16 GiB of holes
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir_ / "dir");
  fs::create_symlink(dir_ / "ten", dir_ / "link");
  fs::create_symlink("/dev/zero", dir_ / "zero");

  // The limit is inclusive: ten bytes pass with a maximum of 10 and fail with 9, and an empty file
  // passes with 0. Links matter only for the last path component here, where Refuse reports the
  // link itself, whatever it points to.
  const struct {
    const char* name;
    std::uint64_t max;
    FileLinks links;
    std::errc error;  // std::errc{} for success
  } cases[] = {
      {"ten", 10, FileLinks::Refuse, {}},
      {"ten", 9, FileLinks::Refuse, std::errc::file_too_large},
      {"empty", 0, FileLinks::Refuse, {}},
      {"sparse", 1 << 20, FileLinks::Follow, std::errc::file_too_large},
      {"fifo", 1 << 20, FileLinks::Follow, std::errc::invalid_argument},  // does not block
      {"dir", 1 << 20, FileLinks::Follow, std::errc::is_a_directory},
      {"zero", 1 << 20, FileLinks::Follow, std::errc::invalid_argument},
      {"zero", 1 << 20, FileLinks::Refuse, std::errc::too_many_symbolic_link_levels},
      {"link", 10, FileLinks::Follow, {}},
      {"link", 10, FileLinks::Refuse, std::errc::too_many_symbolic_link_levels},
      {"missing", 10, FileLinks::Follow, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " max " + std::to_string(c.max) +
                 (c.links == FileLinks::Follow ? " follow" : " refuse"));
    const auto bytes = read_regular_file(dir_ / c.name, c.max, c.links);
    if (c.error == std::errc{}) {
      ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), read(dir_ / c.name));
    } else {
      ASSERT_FALSE(bytes.has_value());
      EXPECT_EQ(bytes.error().code, std::make_error_code(c.error)) << bytes.error().message;
      EXPECT_EQ(bytes.error().missing(), c.error == std::errc::no_such_file_or_directory);
      EXPECT_FALSE(bytes.error().message.empty());
    }
  }
}

// A dangling link is the telling case: opening it with plain O_CREAT would create its target, so
// the test also checks that "not-yet" does not appear.
TEST_F(FilesTest, NewFilesAreNeverCreatedThroughLinksOrOverFiles) {
  write(dir_ / "victim", "keep");
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  fs::create_symlink(dir_ / "not-yet", dir_ / "dangling");

  for (const char* name : {"victim", "link", "dangling"}) {
    SCOPED_TRACE(name);
    const auto fd = create_new_file(dir_ / name);
    // Closed before the assertion, which would leave the test at once and leak a descriptor opened
    // by mistake.
    if (fd) ::close(*fd);
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error(), std::errc::file_exists);
  }
  EXPECT_EQ(read(dir_ / "victim"), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "not-yet"));

  // umask can only be read by setting it, so the old value is put back straight away.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const auto fd = create_new_file(dir_ / "fresh", 0640);
  ASSERT_TRUE(fd.has_value()) << fd.error().message();
  EXPECT_EQ(::write(*fd, "x", 1), 1);
  ::close(*fd);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "fresh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The process mask still applies to the requested mode: under 077, 0640 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
}

TEST_F(FilesTest, DescriptorsWriteEverythingAndAreClosedOnce) {
  std::string text;
  // Just over 3 MiB of numbered lines, so a lost, repeated or misplaced piece would show in the
  // comparison.
  for (int i = 0; text.size() < (3u << 20); ++i) text += std::to_string(i) + '\n';
  int raw = -1;
  {
    const auto created = create_new_file(dir_ / "out");
    ASSERT_TRUE(created.has_value()) << created.error().message();
    const FileDescriptor fd(*created);
    // The bare number is kept so that it can be probed after fd goes out of scope.
    raw = fd.get();
    EXPECT_TRUE(write_all(fd.get(), text));
  }
  // Checked before anything else is opened, since the system may hand the same number out again.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "a dropped descriptor is closed";
  EXPECT_EQ(read(dir_ / "out"), text);

  FileDescriptor fd(::open((dir_ / "out").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(fd.get(), 0);
  EXPECT_TRUE(fd.close());
  EXPECT_EQ(fd.get(), -1);
  EXPECT_FALSE(fd.close()) << "nothing is left to close";
  EXPECT_FALSE(write_all(-1, "x"));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vanterol_support
