// Runs vanterol-term as its users do, with a private home directory.
#pragma once

#include <string>

namespace vanterol_term::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A fresh directory under the test's temporary directory.
std::string fresh_dir(const std::string& name);
std::string read_file(const std::string& path);
// Runs `vanterol-term --script` over `script` with HOME set to `home`, the
// extra environment assignments `env` ("NAME=value ...") and the further
// arguments `args` (quoted for the shell).
ProgramRun run_script(const std::string& script, const std::string& home, const std::string& env = "",
                      const std::string& args = "");

}  // namespace vanterol_term::testing
