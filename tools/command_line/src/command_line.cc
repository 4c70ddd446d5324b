/*
 * Answers a request for help or the version from the raw arguments, and gives them to CLI11 only
 * when there is no such request. Exceptions from CLI11 then become messages, and once a parse has
 * succeeded, whatever CLI11 left over becomes an error too. `parse` joins these steps and prints
 * the result, while `parse_arguments` only returns the message. The app has to come from
 * `make_app` and `add_command`, which turn off CLI11's own help and make it keep unknown arguments
 * instead of throwing.
 */
#include "vanterol/command_line/command_line.h"

#include <algorithm>
#include <exception>
#include <ostream>
#include <vector>

#include "vanterol/support/utf8.h"

namespace vanterol_command_line {
namespace {

// -h/--help first, then --version, wherever they stand before "--": asking
// for help after a mistake still gets the help.
enum class Ask { Nothing, Help, Version };

// Help returns at once but the version is only noted, so `--version -h` gives Help. Arguments are
// compared without knowing which are values, so the `-h` in `--file -h` counts as well.
Ask asked_for(std::span<const std::string_view> args) {
  Ask ask = Ask::Nothing;
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return Ask::Help;
    if (arg == "--version") ask = Ask::Version;
  }
  return ask;
}

// The option of `app` or of any of its commands, by name.
const CLI::Option* find_option(CLI::App& app, const std::string& name) {
  // The app's own options come before those of its commands, so when a name is used twice the
  // first one found wins.
  if (const CLI::Option* option = app.get_option_no_throw(name)) return option;
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    if (const CLI::Option* option = find_option(*command, name)) return option;
  }
  return nullptr;
}

// CLI11 reports an option without its value as "NAME: 1 required TYPE
// missing"; ours says what the value is.
std::string missing_value(CLI::App& app, const CLI::Error& error) {
  // The name is what stands before the first colon: "--file: 1 required TEXT missing" gives
  // "--file". Without a colon the whole text is looked up, no option matches, and CLI11's text is
  // returned unchanged.
  const std::string text = error.what();
  const std::string name = text.substr(0, text.find(':'));
  const CLI::Option* option = find_option(app, name);
  if (option == nullptr || option->get_description().empty()) return text;
  return name + " needs " + option->get_description();
}

// Arguments CLI11 did not take: an unknown command, option or operand.
std::optional<std::string> leftover(CLI::App& app) {
  // `true` adds what the commands left over to what the app itself did.
  const std::vector<std::string> rest = app.remaining(true);
  // With a filter the list holds the commands the app defines, without one those the arguments
  // named. So `no_command` means that there was a choice and none was made.
  const bool has_commands = !app.get_subcommands([](CLI::App*) { return true; }).empty();
  const bool no_command = has_commands && app.get_subcommands().empty();
  if (rest.empty()) {
    if (no_command) return "no command given";
    return std::nullopt;
  }
  const std::string& first = rest.front();
  // The first leftover is taken for the command's name, so `rn --fast` complains about 'rn' and
  // not about the option.
  if (no_command) return "unknown command " + shown(first);
  // A lone `-` is an operand, not an option; the size test also keeps an empty argument away from
  // `first[0]`.
  if (first.size() > 1 && first[0] == '-') return "unknown option " + shown(first);
  return "unexpected argument " + shown(first);
}

}  // namespace

// `set_help_flag` without a name removes CLI11's help flag. The defaults apply to options added
// afterwards, so they must be set before the first one.
std::unique_ptr<CLI::App> make_app() {
  auto app = std::make_unique<CLI::App>();
  app->set_help_flag();
  app->allow_extras();
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  return app;
}

// The app owns the command, so the pointer is good only as long as the app lives.
CLI::App* add_command(CLI::App& app, const std::string& name) {
  CLI::App* command = app.add_subcommand(name);
  command->set_help_flag();
  command->allow_extras();
  command->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  return command;
}

// The function keeps a reference to `value` and runs during the parse, so `value` must live until
// then. `what` is stored as the option's description, where `missing_value` finds it.
CLI::Option* add_value(CLI::App& app, const std::string& name, std::optional<std::string>& value,
                       const std::string& what) {
  return app.add_option_function<std::string>(
      name, [&value](const std::string& given) { value = given; }, what);
}

std::optional<int> answer_help_or_version(const Tool& tool, std::span<const std::string_view> args,
                                          std::ostream& out) {
  switch (asked_for(args)) {
    case Ask::Help:
      out << tool.usage;
      return 0;
    case Ask::Version:
      out << version_text(tool);
      return 0;
    case Ask::Nothing:
      break;
  }
  return std::nullopt;
}

tl::expected<void, std::string> parse_arguments(CLI::App& app,
                                                std::span<const std::string_view> args) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // ArgumentMismatch is also a std::exception, so its handler must come first. The general one
  // covers the other CLI11 errors and whatever an option's own function throws.
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& e) {
    return tl::unexpected(missing_value(app, e));
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  if (auto problem = leftover(app)) return tl::unexpected(std::move(*problem));
  return {};
}

std::optional<int> parse(CLI::App& app, const Tool& tool, std::span<const std::string_view> args,
                         std::ostream& out, std::ostream& err) {
  if (const auto answered = answer_help_or_version(tool, args, out)) return answered;
  if (auto parsed = parse_arguments(app, args); !parsed) {
    return usage_error(tool, parsed.error(), err);
  }
  return std::nullopt;
}

std::optional<int> parse(CLI::App& app, const Tool& tool, int argc, const char* const* argv,
                         std::ostream& out, std::ostream& err) {
  // The minimum skips the program's name without running past the end: with argc 3 the range is
  // argv[1] and argv[2], with argc 0 it is empty.
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  return parse(app, tool, args, out, err);
}

int usage_error(const Tool& tool, std::string_view message, std::ostream& err) {
  err << tool.name << ": " << message << "\n" << tool.usage;
  return kExitUsage;
}

std::string version_text(const Tool& tool) {
  std::string text = std::string(tool.name) + " " + VANTEROL_VERSION + "\n";
  if (tool.data_digest == nullptr) return text + "built-in data: none (this tool builds it)\n";
  return text + "built-in data: sha256 " + std::string(tool.data_digest()) + "\n";
}

std::string shown(std::string_view arg) {
  return "'" + vanterol_support::decode_lossy(arg) + "'";
}

}  // namespace vanterol_command_line
