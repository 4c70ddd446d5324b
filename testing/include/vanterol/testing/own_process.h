// Tests of the process-wide once-initialised cells (the registered span
// provider, the armed neural provider, the status text) need a process in
// which no other test has filled them. Under ctest every test has one; when
// a whole test binary runs as one process, VANTEROL_TEST_IN_OWN_PROCESS()
// runs the current test again in a child process of this binary filtered to
// that test alone, passes or fails with it, and skips the body here.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace vanterol_testing {

// True when the body should run in this process; otherwise the test was
// run in a child and its outcome recorded here.
inline bool in_own_process() {
  const auto& unit = *::testing::UnitTest::GetInstance();
  if (unit.test_to_run_count() <= 1) return true;
  const ::testing::TestInfo& info = *unit.current_test_info();
  std::string filter = "--gtest_filter=";
  filter += info.test_suite_name();
  filter += '.';
  filter += info.name();
  std::string self = "/proc/self/exe";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start a process for the test: " << spawned;
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "lost the test's process";
      return false;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed in its own process (its output is above)";
  return false;
}

}  // namespace vanterol_testing

#define VANTEROL_TEST_IN_OWN_PROCESS()                  \
  do {                                                  \
    if (!::vanterol_testing::in_own_process()) return;  \
  } while (false)
