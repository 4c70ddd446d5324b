/*
 * Runs short command lines through `parse` and compares the status, both output streams and the
 * stored values. Most cases go through `parse_tool`, which builds a new app for each call, so no
 * case sees the values of another. The last test builds its own app, because it needs a check that
 * fails and a function that throws. An empty status means that the program goes on.
 */
#include "vanterol/command_line/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace vanterol_command_line {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kUsage = "usage: tool [--file FILE] [--fast] [-h|--help] [--version]\n";
std::string_view digest() { return "ab12"; }
const Tool kTool{"tool", kUsage, digest};

// The options write `file` and `fast` during the parse; the streams' text is copied in afterwards.
struct Outcome {
  std::optional<int> status;
  std::string out, err;
  std::optional<std::string> file;
  bool fast = false;
};

// With commands, the options belong to `run` alone. `check` has none, which makes `check --fast`
// an unknown option.
Outcome parse_tool(std::vector<std::string_view> args, bool with_commands = false) {
  Outcome o;
  const auto app = make_app();
  CLI::App* target = app.get();
  if (with_commands) {
    target = add_command(*app, "run");
    add_command(*app, "check");
  }
  // The options refer to the fields of `o`, which must stay in place until the parse is over.
  add_value(*target, "--file", o.file, "a file");
  target->add_flag("--fast", o.fast);
  std::ostringstream out, err;
  o.status = parse(*app, kTool, args, out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

TEST(CommandLine, ValuesFollowOrJoinTheirOptionAndTheLastCounts) {
  // The case `--file -` shows that a lone dash is a value like any other, and `--file=x=y` that
  // only the first equals sign splits.
  const struct {
    std::vector<std::string_view> args;
    std::string file;
  } cases[] = {
      {{"--file", "a.txt"}, "a.txt"},
      {{"--file=a.txt"}, "a.txt"},
      {{"--file", "-"}, "-"},
      {{"--file=a", "--file", "b"}, "b"},
      {{"--fast", "--file=x=y"}, "x=y"},
  };
  for (const auto& c : cases) {
    const Outcome o = parse_tool(c.args);
    // This tests that the optional is empty; a status of 0 would fail it.
    EXPECT_FALSE(o.status) << c.file << o.err;
    // ASSERT rather than EXPECT, since the next check dereferences the optional.
    ASSERT_TRUE(o.file) << c.file;
    EXPECT_EQ(*o.file, c.file);
    EXPECT_TRUE(o.out.empty() && o.err.empty()) << o.out << o.err;
  }
  const Outcome in_command = parse_tool({"run", "--file=z", "--fast"}, true);
  EXPECT_FALSE(in_command.status) << in_command.err;
  EXPECT_EQ(in_command.file, "z");
  EXPECT_FALSE(parse_tool({"--fast"}).file);
  EXPECT_TRUE(in_command.fast);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutputWhereverTheyStand) {
  // Unknown options, stray operands and the place of a missing value do not keep the help from
  // being printed.
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"-h"}, {"--help"}, {"--frob", "--help"}, {"--file", "-h"},
        {"--version", "-h"}, {"stray", "--version", "--help"}}) {
    const Outcome o = parse_tool(args);
    EXPECT_EQ(o.status, 0) << args.front();
    EXPECT_EQ(o.out, kUsage);
    EXPECT_TRUE(o.err.empty());
  }
  const Outcome version = parse_tool({"--fast", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, version_text(kTool));
  EXPECT_THAT(version.out, StartsWith("tool "));
  EXPECT_THAT(version.out, HasSubstr("built-in data: sha256 ab12\n"));
  // This tool leaves `data_digest` at its default of null, which selects the other second line.
  EXPECT_THAT(version_text(Tool{"maker", kUsage}), HasSubstr("built-in data: none"));
  // After "--" they are operands like any other.
  EXPECT_EQ(parse_tool({"--", "--help"}).status, kExitUsage);
}

TEST(CommandLine, MistakesAreUsageErrorsOnStandardError) {
  // For `--fast=maybe` only the tool's name is compared, as the rest is CLI11's wording. The byte
  // 0xFF cannot occur in UTF-8, so the message shows the three bytes of U+FFFD.
  const struct {
    std::vector<std::string_view> args;
    bool with_commands;
    const char* says;
  } cases[] = {
      {{"--file"}, false, "tool: --file needs a file\n"},
      {{"--fast", "--file"}, false, "tool: --file needs a file\n"},
      {{"--frob"}, false, "tool: unknown option '--frob'\n"},
      {{"-x"}, false, "tool: unknown option '-x'\n"},
      {{"stray"}, false, "tool: unexpected argument 'stray'\n"},
      {{"--fast=maybe"}, false, "tool: "},
      {{}, true, "tool: no command given\n"},
      {{"rn", "--fast"}, true, "tool: unknown command 'rn'\n"},
      {{"check", "--fast"}, true, "tool: unknown option '--fast'\n"},
      {{"run", "--file"}, true, "tool: --file needs a file\n"},
      {{"\xFF"}, false, "tool: unexpected argument '\xEF\xBF\xBD'\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = parse_tool(c.args, c.with_commands);
    EXPECT_EQ(o.status, kExitUsage) << c.says;
    EXPECT_TRUE(o.out.empty()) << c.says;
    EXPECT_THAT(o.err, StartsWith(c.says));
    EXPECT_THAT(o.err, ::testing::EndsWith(kUsage)) << c.says;
  }
}

// CLI11 reports by throwing, and so may a check a tool adds: nothing escapes.
TEST(CommandLine, NothingThrownEscapes) {
  const auto app = make_app();
  std::optional<std::string> value;
  // The value -5 fails the check inside CLI11, while `--boom` throws a type that is not CLI11's;
  // both must end as usage errors.
  add_value(*app, "--n", value, "a number")->check(CLI::PositiveNumber);
  app->add_option_function<std::string>(
      "--boom", [](const std::string&) { throw std::runtime_error("boom"); });
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--n", "-5"}, {"--boom", "x"}}) {
    std::ostringstream out, err;
    std::optional<int> status;
    // If `parse` threw, `status` would stay empty and the next check would fail as well, without
    // ending the test.
    EXPECT_NO_THROW(status = parse(*app, kTool, args, out, err));
    EXPECT_EQ(status, kExitUsage) << args.front();
    EXPECT_THAT(err.str(), StartsWith("tool: ")) << args.front();
  }
}

}  // namespace
}  // namespace vanterol_command_line
