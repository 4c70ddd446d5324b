// The program's arguments: help, usage errors and files that are not what the
// options need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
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

ProgramRun run_with(const std::vector<std::string>& args, const std::string& home) {
  std::string command = "env -u VANTEROL_SPAN_PROPOSALS HOME='" + home + "' '" +
                        VANTEROL_TERM_PROGRAM + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " > '" + home + "/out.txt' 2> '" + home + "/err.txt' < /dev/null";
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
  for (const char* word : {"--script", "--resources", "--verbose", "--help"}) {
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--frob"}, {"--script"}, {"stray"}}) {
    const ProgramRun run = run_with(args, home);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_TRUE(run.out.empty()) << args[0];
    EXPECT_THAT(run.err, HasSubstr("usage: vanterol-term")) << args[0];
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
      {{"--script", home + "/cut.txt"}, 2, "line 2"},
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
