// vanterol-term: the input method in a terminal, over the real engine.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <tl/expected.hpp>

#include "main.h"
#include "vanterol/command_line/command_line.h"
#include "vanterol/core/builtin_digest.h"
#include "vanterol/support/text_file.h"
#include "vanterol/term/bridge_tap.h"
#include "vanterol/term/host.h"

namespace {

// Nothing is torn down at the end: a warm-up may still be building its
// engine on another thread, and what it uses must outlive it.
[[noreturn]] void finish(int status) {
  // _exit runs no destructors or exit handlers and flushes no buffers, so output still waiting
  // would be lost without these calls. The C++ streams go first because they may hand their text
  // to stdio, which the last call then empties.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

constexpr const char* kUsage =
    "usage: vanterol-term [--script FILE] [--resources DIR] [--verbose] [-h|--help] [--version]\n"
    "\n"
    "Types Khmer through the input method in two simulated text fields.\n"
    "Interactive keys: Ctrl-Q or Ctrl-C quits and then prints each field's text\n"
    "on standard output, Ctrl-T switches fields, Ctrl-X then a key types that\n"
    "key with Command held. Under the candidate panel a line says what the\n"
    "keys do: Space or Down the next candidate, Up the previous one, 1-9 and 0\n"
    "pick one, Tab starts and ends editing one segment, Left and Right move to\n"
    "the next segment while editing, Escape undoes the edit or empties the\n"
    "input, Page Up and Page Down go a page of ten back or on, Return commits.\n"
    "\n"
    "  --script FILE    one step per line, printing a plain frame after each:\n"
    "                   a key word (a character such as k or 1, or space,\n"
    "                   Return, BackSpace, Tab, Escape, Left, Right, Up, Down,\n"
    "                   Prior, Next, Home, End, Insert, Delete, F1..F12,\n"
    "                   Caps_Lock; Page_Up, Page_Down and Enter also work;\n"
    "                   prefixes S- C- M- Cmd-; the words vanterol-cli type\n"
    "                   reads), wait <ms>, wait-ready or switch-field. Keys in a\n"
    "                   row count as typed at once; wait lets time pass and then\n"
    "                   waits for the work it started. FILE - reads the script\n"
    "                   from standard input.\n"
    "  --resources DIR  the bundle's resource directory (model files)\n"
    "  --verbose        the system log on standard error\n"
    "  -h, --help       this text\n"
    "  --version        the version and the digest of the built-in data\n"
    "\n"
    "The status line:\n"
    "  ready, warming   whether the input method has built its engine; while it\n"
    "                   warms up, keys reach the field as typed\n"
    "  flat, phrase, segment\n"
    "                   what the panel shows: the candidates of the whole input,\n"
    "                   whole-input phrases over segment chips, or the\n"
    "                   candidates of the segment being edited\n"
    "  refinements N    how many refinements (the slower reading after a pause)\n"
    "                   have come back\n"
    "  consumed, passed whether the input method took the last key or passed it\n"
    "                   on to the field\n"
    "  shortcut C-x     a key with Control or Command that the field received\n"
    "  key Home         a key the field received that types nothing\n"
    "  model: ...       why the model files of --resources would not load; they\n"
    "                   are not read again until one of them changes\n"
    "\n"
    "The panic log: $XDG_STATE_HOME/vanterol/vanterol-imk-panic.log (without\n"
    "XDG_STATE_HOME, ~/.local/state/vanterol/) on Linux, ~/Library/Logs/ on macOS.\n";

// A script is small; a larger file is not one.
constexpr std::uint64_t kMaxScriptBytes = 16 << 20;

// The usage text is written by hand while run registers the options separately, so a new option
// has to be added in both places.
const vanterol_command_line::Tool kTool{"vanterol-term", kUsage,
                                        vanterol_core::builtin::data_digest};

// The script's text, or the one-line reason it cannot serve. An empty one
// would pass for a script with no steps.
tl::expected<std::string, std::string> read_script(const std::string& path) {
  // The limit is 16 << 20, or 16777216 bytes. The path goes on unchanged, "-" included; this
  // function has no case of its own for standard input.
  auto text = vanterol_support::read_text_file(path, kMaxScriptBytes);
  if (!text) return tl::unexpected(vanterol_support::plain_reason(text.error()));
  if (text->empty()) return tl::unexpected(std::string("an empty script"));
  // Dereferencing text gives an lvalue, so without the move the whole script would be copied into
  // the result.
  return std::move(*text);
}

// Returns a status only for what is settled before the front end starts: help, version, bad
// arguments, an unusable script or directory. Past that point it leaves through finish and never
// returns, so the locals that the front end and a background warm-up may still use are not
// destroyed.
int run(int argc, char** argv) {
  std::optional<std::string> script;
  std::optional<std::string> resources;
  bool verbose = false;
  const auto app = vanterol_command_line::make_app();
  vanterol_command_line::add_value(*app, "--script", script, "a file (- for standard input)");
  vanterol_command_line::add_value(*app, "--resources", resources, "a directory");
  app->add_flag("--verbose", verbose);
  // The test is whether parse gave a status at all, not what it is: a status of 0 ends the run
  // here too.
  if (const auto done = vanterol_command_line::parse(*app, kTool, argc, argv, std::cout, std::cerr)) {
    return *done;
  }

  // Declared outside the block below because the event loop reads its steps much later. The script
  // is read in full before any front-end object exists, so a bad path ends with status 1 and
  // nothing started.
  std::istringstream script_steps;
  if (script) {
    auto text = read_script(*script);
    if (!text) {
      std::cerr << "vanterol-term: --script " << *script << ": " << text.error() << "\n";
      return 1;
    }
    script_steps.str(std::move(*text));
  }
  if (resources) {
    // With an error code passed in, is_directory returns false instead of throwing, so a path that
    // is missing and one that cannot be examined get the same message.
    std::error_code ec;
    if (!std::filesystem::is_directory(*resources, ec)) {
      std::cerr << "vanterol-term: --resources " << *resources << ": not a directory\n";
      return 1;
    }
  }

  using namespace vanterol_term;
  // These objects come before the Platform built from them, and the Host further down is given the
  // same framework, dispatcher and windows. Keep them in this scope: it is the one that is never
  // unwound.
  PosixDispatcher dispatch;
  TerminalInputMethodFramework framework;
  TerminalWindowSystem windows;
  DirectoryBundle bundle("org.vanterol.inputmethod.Khmer", resources);
  StderrSystemLog log(verbose);
  vanterol_frontend::platform::ProcessEnvironment environment;
  FdStandardError standard_error;
  const vanterol_frontend::platform::Platform platform{framework, dispatch, windows, bundle,
                                                       log,       environment, standard_error};
  // Being static, the binding is built when control first gets here and belongs to the process,
  // not to this call.
  static const vanterol_frontend::BridgeBinding binding(tapped_bridge_api());
  const vanterol_frontend::FrontEndContext context{platform, binding,
                                                   vanterol_frontend::MacosModelArming::process()};

  // The last argument is the function itself, not its result, so a load failure that happens after
  // this line can still be asked for.
  Host host(framework, dispatch, windows, &vanterol_frontend::MacosModelArming::loadFailure);
  int status = 0;
  // The loop has to be in place before runInputMethod is called. It captures status, host and the
  // script by reference, which holds only because run does not return afterwards.
  framework.eventLoop = [&] {
    status = script ? host.run_script(script_steps, std::cout, std::cerr) : host.run_interactive();
  };
  const int started = vanterol_frontend::runInputMethod(context);
  // A failed start wins over the loop's result: if started is 2, the exit status is 2 whatever the
  // loop stored. If started is 0 and the script gave 1, it is 1; if the loop never ran, status is
  // still 0.
  finish(started != 0 ? started : status);
}

}  // namespace

// The early returns of run pass through finish as well, so usage text and error messages are
// flushed before the process ends.
int main(int argc, char** argv) { finish(run(argc, argv)); }
