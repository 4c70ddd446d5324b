// The command line of every tool, parsed by CLI11 under one set of rules:
// an option's value follows it (`--flag VALUE`) or is joined to it
// (`--flag=VALUE`), and given twice the last one counts; `-h` or `--help`
// anywhere before "--" prints the tool's usage on standard output and
// `--version` its version and the digest of the built-in data it holds, both
// with status 0 and before anything else is checked; any other mistake is a
// usage error: "<tool>: <what is wrong>" and the usage on standard error,
// status 2. Nothing CLI11 throws escapes `parse`.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <tl/expected.hpp>

namespace vanterol_command_line {

inline constexpr int kExitUsage = 2;

struct Tool {
  std::string_view name;   // the program's name, which starts every message
  std::string_view usage;  // the help text, printed whole
  // The digest of the built-in data the program embeds; null for a program
  // that holds none.
  std::string_view (*data_digest)() = nullptr;
};

// An application under these rules. Arguments it does not know are kept, so
// that `parse` can name the first in its message.
std::unique_ptr<CLI::App> make_app();

// A command of `app` (`vanterol-cli suggest`), under the same rules.
CLI::App* add_command(CLI::App& app, const std::string& name);

// An option of `app` that takes a value into `value`, which stays empty when
// the option is not given. `what` says what the value is, for the message
// when it is missing ("--script needs a file").
CLI::Option* add_value(CLI::App& app, const std::string& name, std::optional<std::string>& value,
                       const std::string& what);

// Prints the usage or the version when `args` ask for one, and gives the
// status 0; nothing otherwise.
std::optional<int> answer_help_or_version(const Tool& tool, std::span<const std::string_view> args,
                                          std::ostream& out);

// Parses `args` (without the program's name) into `app`; the message of a
// usage error. For a tool that checks more before it reports.
tl::expected<void, std::string> parse_arguments(CLI::App& app,
                                                std::span<const std::string_view> args);

// Both steps: nothing when the program goes on; otherwise the status it ends
// with, the usage, the version or the usage error having been printed.
std::optional<int> parse(CLI::App& app, const Tool& tool, std::span<const std::string_view> args,
                         std::ostream& out, std::ostream& err);

// The same for `main`'s arguments.
std::optional<int> parse(CLI::App& app, const Tool& tool, int argc, const char* const* argv,
                         std::ostream& out, std::ostream& err);

// Prints a usage error about `message`; gives kExitUsage.
int usage_error(const Tool& tool, std::string_view message, std::ostream& err);

// What `--version` prints: the name and version on one line, the built-in
// data's digest on the next.
std::string version_text(const Tool& tool);

// An argument as messages show it: in single quotes, bytes that are not
// UTF-8 as U+FFFD.
std::string shown(std::string_view arg);

}  // namespace vanterol_command_line
