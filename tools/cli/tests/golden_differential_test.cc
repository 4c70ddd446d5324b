// Every key of the evaluation sets must show what the committed record says;
// scripts/update-golden rewrites the record when results change on purpose.
// One test per mode, so that the two run side by side.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vanterol/cli/golden.h"

namespace {

using vanterol_core::decoder::DecoderMode;

void expect_committed_record(DecoderMode mode) {
#ifdef VANTEROL_GOLDEN_SKIP
  GTEST_SKIP() << "checked in the unsanitized build";
#endif
  std::ifstream in(VANTEROL_GOLDEN_FILE, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << VANTEROL_GOLDEN_FILE << "; run scripts/update-golden";
  std::stringstream text;
  text << in.rdbuf();
  const std::string prefix = std::string(vanterol_cli::golden_mode_name(mode)) + "\t";
  std::vector<std::string> expected;
  for (auto& line : vanterol_cli::split_golden_lines(text.str())) {
    if (line.starts_with(prefix)) expected.push_back(std::move(line));
  }

  const auto inputs = vanterol_cli::golden_inputs(VANTEROL_EVAL_DIR);
  ASSERT_TRUE(inputs) << inputs.error();
  const auto actual = vanterol_cli::golden_lines_for_builtin(mode, *inputs);
  ASSERT_TRUE(actual) << actual.error();

  const auto differences = vanterol_cli::golden_differences(expected, *actual, 20);
  std::string shown;
  for (const auto& d : differences) shown += "  " + d + "\n";
  EXPECT_TRUE(differences.empty())
      << "keys whose results differ from " << VANTEROL_GOLDEN_FILE << " (first 20):\n"
      << shown << "If the change is meant, run scripts/update-golden in its own commit.";
}

TEST(GoldenDifferential, EveryShadowKeyMatchesTheCommittedRecord) {
  expect_committed_record(DecoderMode::Shadow);
}

TEST(GoldenDifferential, EveryHybridKeyMatchesTheCommittedRecord) {
  expect_committed_record(DecoderMode::Hybrid);
}

}  // namespace
