/*
 * Gives tests a scratch directory and runs the terminal program in it through the shell,
 * collecting exit status and both output streams from files there. A process-wide list remembers
 * the directories, and its destructor deletes them at normal exit.
 */
#include "support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vanterol_term::testing {

namespace {

// The folders this process made, removed when it ends.
struct MadeDirs {
  std::vector<std::string> dirs;
  ~MadeDirs() {
    std::error_code ignored;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ignored);
  }
};

MadeDirs& made_dirs() {
  static MadeDirs made;
  return made;
}

}  // namespace

std::string fresh_dir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "vanterol-term-" + name + "-" +
                          std::to_string(::getpid());
  // The same name twice in one process gives the same path, so the second call empties the first
  // one's directory.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  made_dirs().dirs.push_back(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ProgramRun run_script(const std::string& script, const std::string& home, const std::string& env,
                      const std::string& args) {
  const std::string path = home + "/steps.txt";
  // The temporary stream closes at this semicolon, so the script is on disk before the program
  // starts.
  std::ofstream(path) << script;
  // `env` follows HOME, so its assignments win over the defaults.
  const std::string command = "env -u VANTEROL_SPAN_PROPOSALS -u XDG_STATE_HOME HOME='" + home + "' " + env + " '" +
                              VANTEROL_TERM_PROGRAM + "' --script '" + path + "' " + args + " > '" + home +
                              "/out.txt' 2> '" + home + "/err.txt' < /dev/null";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(home + "/out.txt");
  run.err = read_file(home + "/err.txt");
  return run;
}

}  // namespace vanterol_term::testing
