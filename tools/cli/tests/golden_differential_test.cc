// Every key of the evaluation sets must show what the committed record says;
// scripts/update-golden rewrites the record when results change on purpose.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vanterol/cli/golden.h"

namespace {

TEST(GoldenDifferential, EveryKeyMatchesTheCommittedRecord) {
#ifdef VANTEROL_GOLDEN_SKIP
  // Returns from the test at once, so nothing below runs in such a build, though it is still
  // compiled.
  GTEST_SKIP() << "checked in the unsanitized build";
#endif
  std::ifstream in(VANTEROL_GOLDEN_FILE, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << VANTEROL_GOLDEN_FILE << "; run scripts/update-golden";
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> expected = vanterol_cli::split_golden_lines(text.str());

  // Each step returns either a value or an error, so the ASSERT has to come before the value is
  // used.
  const auto inputs = vanterol_cli::golden_inputs(VANTEROL_EVAL_DIR);
  ASSERT_TRUE(inputs) << inputs.error();
  const auto actual = vanterol_cli::golden_lines_for_builtin(*inputs);
  ASSERT_TRUE(actual) << actual.error();

  // The limit of 20 only shortens the message; a single difference is enough to fail. The
  // committed record goes first, which decides what counts as missing and what as new.
  const auto differences = vanterol_cli::golden_differences(expected, *actual, 20);
  std::string shown;
  for (const auto& d : differences) shown += "  " + d + "\n";
  EXPECT_TRUE(differences.empty())
      << "keys whose results differ from " << VANTEROL_GOLDEN_FILE << " (first 20):\n"
      << shown << "If the change is meant, run scripts/update-golden in its own commit.";
}

}  // namespace
