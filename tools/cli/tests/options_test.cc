/*
 * Gives argument lists straight to the option parser, without starting the tool, and checks either
 * the parsed fields or the refusal. The accepted lists mix options and operands in different
 * orders and use both ways of attaching a value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vanterol/cli/cli.h"

namespace vanterol_cli {
namespace {

using vanterol_core::decoder::DecoderMode;

// Taking a vector lets the tests write a braced list. The views point into string literals, which
// outlive every call.
tl::expected<Options, std::string> parse(std::vector<std::string_view> args) {
  return parse_options(args);
}

TEST(Options, OptionsAndOperands) {
  auto o = parse({"suggest", "--mode", "hybrid", "khnhom", "--json", "tov"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->command, Command::Suggest);
  EXPECT_EQ(o->mode, DecoderMode::Hybrid);
  EXPECT_TRUE(o->json);
  EXPECT_EQ(o->operands, (std::vector<std::string>{"khnhom", "tov"}));

  o = parse({"phrases", "--mode=legacy", "a"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->mode, DecoderMode::Legacy);
  EXPECT_FALSE(o->json);

  // After "--" everything is an operand; a lone "-" always is.
  o = parse({"type", "-", "--", "--json"});
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->json);
  EXPECT_EQ(o->operands, (std::vector<std::string>{"-", "--json"}));

  o = parse({"eval", "--misses", "rows.tsv"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->misses);
  // Mode and budget remain unset when they are not given, so the caller can tell that apart from a
  // chosen value. The budget of 0 below is such a value and must not read as absent.
  EXPECT_FALSE(o->mode);
  EXPECT_FALSE(o->budget_ms);

  o = parse({"type", "--budget", "86400000", "k"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->budget_ms, 86400000u);
  o = parse({"eval", "--budget=0", "rows.tsv"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->budget_ms, 0u);
}

TEST(Options, UsageErrors) {
  // Some of these options are valid elsewhere but not for the command given, such as --json with
  // eval. Values must match in full: "Hybrid" has the wrong case, and "75ms" is not read as 75.
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {"sugest", "a"},
      {"suggest"},
      {"suggest", "--jsn", "a"},
      {"suggest", "--mode", "Hybrid", "a"},
      {"suggest", "--mode"},
      {"suggest", "--budget"},
      {"suggest", "--budget", "-1", "a"},
      {"suggest", "--budget=75ms", "a"},
      {"suggest", "--budget=", "a"},
      {"suggest", "-j", "a"},
      {"suggest", "kh\xFF"},
      {"type", "--mode", "legacy", "k"},  // the session replay runs the live mode only
      {"eval", "--json", "rows.tsv"},
      {"phrases", "--misses", "a"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (auto a : args) joined += std::string(a) + ' ';
    EXPECT_FALSE(parse(args)) << joined;
  }
}

}  // namespace
}  // namespace vanterol_cli
