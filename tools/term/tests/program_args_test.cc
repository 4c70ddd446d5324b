// The program's arguments: help, usage errors and files that are not what the
// options need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace vanterol_term::testing {
namespace {

using ::testing::HasSubstr;

// `feed` is a shell command whose output is piped to standard input (else
// /dev/null is).
ProgramRun run_with(const std::vector<std::string>& args, const std::string& home,
                    const std::string& feed = "") {
  std::string command = (feed.empty() ? "" : feed + " | ") +
                        "env -u VANTEROL_SPAN_PROPOSALS HOME='" + home + "' '" +
                        VANTEROL_TERM_PROGRAM + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " > '" + home + "/out.txt' 2> '" + home + "/err.txt'";
  if (feed.empty()) command += " < /dev/null";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(home + "/out.txt");
  run.err = read_file(home + "/err.txt");
  return run;
}

TEST(ProgramArgs, HelpGoesToStandardOutputAndNamesEveryOption) {
  const std::string home = fresh_dir("help");
  const ProgramRun help = run_with({"--help"}, home);
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--script", "--resources", "--verbose", "--help", "--version"}) {
    EXPECT_THAT(help.out, HasSubstr(word));
  }
  // Wherever it stands: after other options, in place of a value, after an
  // argument in error; nothing is opened or started.
  const std::vector<std::vector<std::string>> asks = {
      {"-h"}, {"--verbose", "--help"}, {"--script", home + "/missing.txt", "-h"},
      {"--script", "--help"}, {"--frob", "--help"}};
  for (const auto& args : asks) {
    const ProgramRun run = run_with(args, home);
    EXPECT_EQ(run.status, 0) << args.front() << " " << args.back();
    EXPECT_TRUE(run.err.empty()) << args.front() << " " << args.back() << run.err;
    EXPECT_EQ(run.out, help.out) << args.front() << " " << args.back();
  }
  const struct {
    std::vector<std::string> args;
    const char* says;
  } mistakes[] = {
      {{"--frob"}, "vanterol-term: unknown option '--frob'"},
      {{"--script"}, "vanterol-term: --script needs a file"},
      {{"--verbose", "--resources"}, "vanterol-term: --resources needs a directory"},
      {{"stray"}, "vanterol-term: unexpected argument 'stray'"},
  };
  for (const auto& m : mistakes) {
    const ProgramRun run = run_with(m.args, home);
    EXPECT_EQ(run.status, 2) << m.args[0];
    EXPECT_TRUE(run.out.empty()) << m.args[0];
    EXPECT_THAT(run.err, HasSubstr(m.says)) << m.args[0];
    EXPECT_THAT(run.err, HasSubstr("usage: vanterol-term")) << m.args[0];
  }
}

TEST(ProgramArgs, VersionNamesTheBuiltInData) {
  const std::string home = fresh_dir("version");
  const ProgramRun run = run_with({"--version"}, home);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_THAT(run.out, ::testing::MatchesRegex("vanterol-term [0-9.]+\nbuilt-in data: sha256 "
                                               "[0-9a-f]{64}\n"));
}

// The same script whichever way it comes: a file named as the option's next
// argument or joined to it, a pipe, a file on standard input, with a
// byte-order mark or without.
TEST(ProgramArgs, AScriptComesFromAFileOrStandardInput) {
  const std::string home = fresh_dir("stdin");
  std::ofstream(home + "/steps.txt") << "wait-ready\nk\n";
  std::ofstream(home + "/marked.txt") << "\xEF\xBB\xBFwait-ready\nk\n";
  const ProgramRun file = run_with({"--script", home + "/steps.txt"}, home);
  ASSERT_EQ(file.status, 0) << file.err;
  ASSERT_THAT(file.out, HasSubstr("[k]"));
  const struct {
    std::vector<std::string> args;
    std::string feed;
  } ways[] = {
      {{"--script=" + home + "/steps.txt"}, ""},
      {{"--script", "-"}, "printf 'wait-ready\\nk\\n'"},
      {{"--script=-"}, "cat '" + home + "/steps.txt'"},
      {{"--script", home + "/marked.txt"}, ""},
  };
  for (const auto& w : ways) {
    const ProgramRun run = run_with(w.args, home, w.feed);
    EXPECT_EQ(run.status, 0) << w.args[0] << run.err;
    EXPECT_EQ(run.out, file.out) << w.args[0];
  }
}

// One line on standard error and a failure status, never a run that prints
// nothing and passes. (An unreadable file cannot be made while the tests run
// as root; a script cut short is a bad line, reported with its number.)
TEST(ProgramArgs, FilesThatAreNotWhatTheOptionNeedsFail) {
  const std::string home = fresh_dir("files");
  std::filesystem::create_directories(home + "/a_directory");
  std::ofstream(home + "/empty.txt");
  std::ofstream(home + "/cut.txt") << "k\nwai";
  std::ofstream(home + "/steps.txt") << "k\n";
  ASSERT_EQ(::mkfifo((home + "/fifo").c_str(), 0600), 0);
  std::ofstream(home + "/huge.txt");
  std::filesystem::resize_file(home + "/huge.txt", std::uint64_t{1} << 30);
  std::ofstream(home + "/nul.txt", std::ios::binary) << std::string("k\nk\0\n", 5);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--script", home + "/a_directory"}, 1, "a directory"},
      {{"--script", home + "/missing.txt"}, 1, "no such file"},
      {{"--script", home + "/empty.txt"}, 1, "an empty script"},
      {{"--script", "/dev/null"}, 1, "not a regular file"},
      {{"--script", "/dev/zero"}, 1, "not a regular file"},
      {{"--script", home + "/fifo"}, 1, "not a regular file"},  // at once: a read would hang
      {{"--script", home + "/huge.txt"}, 1, "larger than"},
      {{"--script", home + "/cut.txt"}, 2, "line 2"},
      {{"--script", home + "/nul.txt"}, 1, "a NUL byte on line 2"},
      {{"--script", home + "/steps.txt", "--resources", home + "/missing"}, 1, "not a directory"},
      {{"--script", home + "/steps.txt", "--resources", home + "/steps.txt"}, 1, "not a directory"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_with(c.args, home);
    EXPECT_EQ(run.status, c.status) << c.args[1];
    EXPECT_THAT(run.err, HasSubstr(c.says)) << c.args[1];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.args[1] << run.err;
    if (c.status == 1) {
      EXPECT_TRUE(run.out.empty()) << c.args[1] << run.out;
    }
  }
}

}  // namespace
}  // namespace vanterol_term::testing
