/*
 * Checks how a log line is rendered, which path it goes to, how it is appended, and how an
 * exception travels through the panic hook. The line and path tests are tables of inputs and exact
 * results. The append tests work on real files in a temporary directory made for each test and
 * look at what is left on disk. The last two tests cover the hooks: one wraps a previous hook in
 * the logger, the other installs a recording hook and reports caught exceptions to it. Environment
 * variables and the installed hook belong to the whole process, so tests that depend on them set
 * them first.
 */
#include "vanterol/macos_imk/panic_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace vanterol_macos_imk {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogDirectory : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X characters in place, so it needs a writable string, and that same
  // string then holds the real directory name.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vanterol-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST(WarmUpLine, RendersTheVariableForDebugging) {
  struct Case {
    bool active;
    std::optional<std::string_view> value;
    std::string line;
  };
  // The value is rendered as a quoted, escaped string, and an unset variable (None) stays distinct
  // from an empty one (Some("")). The case with a NUL passes the length 4 explicitly, because a
  // view built from the bare literal would end at the NUL and lose the x.
  const Case cases[] = {
      {false, std::nullopt,
       "[vanterol-warmup] span_provider_active=false VANTEROL_SPAN_PROPOSALS=None\n"},
      {true, "model",
       "[vanterol-warmup] span_provider_active=true VANTEROL_SPAN_PROPOSALS=Some(\"model\")\n"},
      {false, "",
       "[vanterol-warmup] span_provider_active=false VANTEROL_SPAN_PROPOSALS=Some(\"\")\n"},
      {false, "a\"b\\c",
       "[vanterol-warmup] span_provider_active=false "
       "VANTEROL_SPAN_PROPOSALS=Some(\"a\\\"b\\\\c\")\n"},
      {false, "t\tn\nr\rz",
       "[vanterol-warmup] span_provider_active=false "
       "VANTEROL_SPAN_PROPOSALS=Some(\"t\\tn\\nr\\rz\")\n"},
      {false, std::string_view("\x1b\x7f\0x", 4),
       "[vanterol-warmup] span_provider_active=false "
       "VANTEROL_SPAN_PROPOSALS=Some(\"\\u{1b}\\u{7f}\\0x\")\n"},
      {false, "'\u0085\u1780",  // quote kept, C1 control escaped, Khmer as is
       "[vanterol-warmup] span_provider_active=false "
       "VANTEROL_SPAN_PROPOSALS=Some(\"'\\u{85}\u1780\")\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(warmup_log_line(c.active, c.value), c.line);
}

TEST(PanicLine, FileLineAndDescription) {
  EXPECT_EQ(panic_log_line({{"src/x.cc", 42}, "went wrong: why"}),
            "[vanterol-panic] src/x.cc:42 :: went wrong: why\n");
}

TEST(PanicLogPath, AnAbsoluteBaseOrNowhere) {
  struct Case {
    LogPlatform platform;
    std::optional<std::string_view> home;
    std::optional<std::string_view> state;
    std::optional<std::string> path;
  };
  const auto none = std::optional<std::string>();
  // On macOS only the home counts, so "/s" changes nothing. Under xdg an absolute state directory
  // wins over the home, and it is enough on its own. A trailing slash on the base does not show up
  // doubled in the result.
  const Case cases[] = {
      {LogPlatform::macos, "/Users/k", std::nullopt, "/Users/k/Library/Logs/vanterol-imk-panic.log"},
      {LogPlatform::macos, "/Users/k/", "/s", "/Users/k/Library/Logs/vanterol-imk-panic.log"},
      {LogPlatform::xdg, "/home/k", std::nullopt,
       "/home/k/.local/state/vanterol/vanterol-imk-panic.log"},
      {LogPlatform::xdg, "/home/k", "/var/s/", "/var/s/vanterol/vanterol-imk-panic.log"},
      {LogPlatform::xdg, std::nullopt, "/var/s", "/var/s/vanterol/vanterol-imk-panic.log"},
      // A relative XDG_STATE_HOME is to be ignored.
      {LogPlatform::xdg, "/home/k", "state", "/home/k/.local/state/vanterol/vanterol-imk-panic.log"},
      // No absolute base: nowhere, never a shared directory such as /tmp.
      {LogPlatform::macos, std::nullopt, std::nullopt, none},
      {LogPlatform::macos, "", std::nullopt, none},
      {LogPlatform::macos, "home/k", std::nullopt, none},
      {LogPlatform::xdg, std::nullopt, std::nullopt, none},
      {LogPlatform::xdg, "", "", none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panic_log_path_for(c.platform, c.home, c.state), c.path)
        << c.home.value_or("(none)") << " " << c.state.value_or("(none)");
  }
}

TEST(PanicLogPath, ReadsTheEnvironmentAndNeverFallsBackToTmp) {
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(panic_log_path(),
            panic_log_path_for(native_log_platform(), "/home/someone", std::nullopt));
  // 0xC3 opens a two-byte UTF-8 sequence that never ends, so the value is rejected although it
  // starts with a slash.
  setenv("HOME", "/home/\xC3", 1);  // not valid text
  EXPECT_EQ(panic_log_path(), std::nullopt);
  unsetenv("HOME");
  EXPECT_EQ(panic_log_path(), std::nullopt);
}

TEST_F(LogDirectory, AppendsAndCreatesTheFileForItsOwnerOnly) {
  // Tests the deviation: the log file is created for its owner only, whatever
  // the file-creation mask allows.
  const fs::path path = dir_ / "log";
  // With the mask cleared, the mode seen below is exactly the one the append asked for. A mask of
  // 077 would turn a requested 0666 into 0600 and hide the difference.
  const mode_t old_mask = umask(0);
  append_log_line_to(path.string(), "one\n");
  umask(old_mask);
  append_log_line_to(path.string(), "two\n");
  EXPECT_EQ(read(path), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogDirectory, RefusesALinkAndCreatesNoDirectory) {
  // Tests the deviation: a link planted at the log file's path is not
  // followed, so its target stays untouched.
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep\n";
  const fs::path link = dir_ / "log";
  fs::create_symlink(target, link);
  // The append reports nothing back to its caller, so refusal shows only in the unchanged target.
  append_log_line_to(link.string(), "planted\n");
  EXPECT_EQ(read(target), "keep\n");

  const fs::path nested = dir_ / "Library" / "Logs" / "log";
  append_log_line_to(nested.string(), "lost\n");
  EXPECT_FALSE(fs::exists(dir_ / "Library"));
}

TEST_F(LogDirectory, AFifoAtThePathNeitherBlocksNorTakesTheLine) {
  const fs::path fifo = dir_ / "log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the open wait for a reader, this one comes after a while and the
  // test fails instead of hanging.
  std::mutex m;
  std::condition_variable cv;
  bool returned = false;
  bool rescued = false;
  // The guard waits up to ten seconds for the append to return. If it does not, opening the read
  // end releases a writer stuck in open, and the flag records that help was needed. O_NONBLOCK
  // keeps the guard's own open from waiting for a writer.
  std::thread guard([&] {
    std::unique_lock lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return returned; })) return;
    rescued = true;
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The lock is released before the pause so that the main thread can set its flag. The read end
    // stays open during the pause, giving the released writer time to finish while a reader still
    // exists.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fd >= 0) ::close(fd);
  });
  append_log_line_to(fifo.string(), "into a pipe\n");
  {
    // The flag is set under the mutex and tested by the wait's predicate, so the guard sees it
    // even when the append returns before the wait begins.
    std::lock_guard lock(m);
    returned = true;
  }
  cv.notify_all();
  guard.join();
  EXPECT_FALSE(rescued) << "the append waited for a reader of the FIFO";
}

TEST_F(LogDirectory, TheCapKeepsTheNewestWholeLines) {
  const fs::path path = dir_ / "log";
  constexpr std::size_t kCap = 100;
  for (int i = 0; i < 40; ++i) {
    append_log_line_to(path.string(), "line " + std::to_string(100 + i) + "\n", kCap);
  }
  const std::string text = read(path);
  EXPECT_LE(text.size(), kCap);
  // Cutting at a line boundary may cost up to one 9-byte line below half the cap, hence 50 - 9 =
  // 41 as the lower bound.
  EXPECT_GE(text.size(), kCap / 2 - 9) << "about the newest half stays";
  // Whole lines, newest last, none missing in between.
  ASSERT_FALSE(text.empty());
  std::istringstream lines(text);
  std::string line;
  std::vector<int> numbers;
  while (std::getline(lines, line)) {
    // rfind from position 0 matches only a prefix, so a first line cut in the middle, such as "ne
    // 120", fails here.
    ASSERT_EQ(line.rfind("line ", 0), 0u) << text;
    numbers.push_back(std::stoi(line.substr(5)));
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 139);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(LogDirectory, LoggerMakesTheDirectoryWritesTheLineThenRunsThePreviousHook) {
  setenv("HOME", dir_.c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  // On macOS the test provides the log directory itself. Under xdg it is left out, so the logger
  // has to create it, and the mode check at the end applies to that case only.
  if (native_log_platform() == LogPlatform::macos) fs::create_directories(dir_ / "Library" / "Logs");
  const fs::path log = *panic_log_path();
  std::vector<std::string> previous;
  // Reading the log inside the previous hook captures the file as it is at that moment, which
  // proves the order and not just the final content.
  PanicHook logger = make_panic_logger([&](const PanicInfo& info) {
    // The line is on disk before the previous hook runs.
    previous.push_back(info.description + "|" + read(log));
  });
  logger({{"a.cc", 7}, "boom"});
  ASSERT_EQ(previous.size(), 1u);
  EXPECT_EQ(previous[0], "boom|[vanterol-panic] a.cc:7 :: boom\n");
  struct stat st {};
  ASSERT_EQ(stat(log.parent_path().c_str(), &st), 0);
  if (native_log_platform() == LogPlatform::xdg) {
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST(ReportCurrentException, ThrowSiteOrCatchSiteAndTheMessage) {
  std::vector<PanicInfo> seen;
  // The recording hook refers to the local vector, so the saved hook must be back in place before
  // this test returns. That is done ahead of the ASSERT below, which would leave the function
  // early.
  PanicHook saved = take_panic_hook();
  set_panic_hook([&](const PanicInfo& info) { seen.push_back(info); });

  std::uint32_t throw_line = 0;
  std::string message;
  try {
    // The expected line is the one directly below, so the assignment and the throw must stay
    // adjacent.
    throw_line = __LINE__ + 1;
    VANTEROL_THROW_INVARIANT("compiled-in lexicon data must be valid", "bad magic");
  } catch (...) {
    message = report_current_exception({"catch.cc", 1});
  }
  EXPECT_EQ(message, "compiled-in lexicon data must be valid: bad magic");
  try {
    // A plain exception carries no throw site, so the location handed to the report is used
    // instead. Its empty text also exercises the substitute description.
    throw std::runtime_error("");
  } catch (...) {
    report_current_exception({"catch.cc", 2});
  }
  set_panic_hook(std::move(saved));

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::string(seen[0].location.file), __FILE__);
  EXPECT_EQ(seen[0].location.line, throw_line);
  EXPECT_EQ(seen[0].description, message);
  EXPECT_EQ(std::string(seen[1].location.file), "catch.cc") << "no throw site known";
  EXPECT_FALSE(seen[1].description.empty()) << "a failure without text still says something";
}

}  // namespace
}  // namespace vanterol_macos_imk
