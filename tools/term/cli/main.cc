// vanterol-term: the input method in a terminal, over the real engine.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "main.h"
#include "vanterol/term/bridge_tap.h"
#include "vanterol/term/host.h"

namespace {

// Nothing is torn down at the end: a warm-up may still be building its
// engine on another thread, and what it uses must outlive it.
[[noreturn]] void finish(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

constexpr const char* kUsage =
    "usage: vanterol-term [--script FILE] [--resources DIR] [--verbose] [-h|--help]\n"
    "\n"
    "Types Khmer through the input method in two simulated text fields.\n"
    "Interactive keys: Ctrl-Q quits, Ctrl-T switches fields, Ctrl-X then a key\n"
    "types that key with Command held.\n"
    "\n"
    "  --script FILE    one step per line, printing a plain frame after each:\n"
    "                   a key word (k, S-a, space, Return, BackSpace, Tab, Left,\n"
    "                   Right, Up, Down, Escape, Prior, Next, 1; prefixes S- C- M-\n"
    "                   Cmd-), wait <ms>, wait-ready or switch-field. Keys in a\n"
    "                   row count as typed at once; wait lets time pass and then\n"
    "                   waits for the work it started.\n"
    "  --resources DIR  the bundle's resource directory (model files)\n"
    "  --verbose        the system log on standard error\n"
    "  -h, --help       this text\n";

// Why `path` cannot serve as a script, or nothing. A directory opens like a
// file and then reads as empty, which would pass for a script with no steps.
std::optional<std::string> script_problem(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return "no such file";
  if (std::filesystem::is_directory(status)) return "a directory";
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  if (std::filesystem::file_size(path, ec) == 0 || ec) return "an empty script";
  return std::nullopt;
}

int run(int argc, char** argv) {
  std::optional<std::string> script;
  std::optional<std::string> resources;
  bool verbose = false;
  // -h or --help anywhere asks for the usage, also after an argument in error.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--script" || arg == "--resources") && i + 1 < argc) {
      (arg == "--script" ? script : resources) = argv[++i];
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::cerr << "vanterol-term: unknown argument: " << arg << "\n" << kUsage;
      return 2;
    }
  }
  std::ifstream script_file;
  if (script) {
    if (const auto problem = script_problem(*script)) {
      std::cerr << "vanterol-term: --script " << *script << ": " << *problem << "\n";
      return 1;
    }
    script_file.open(*script);
    if (!script_file) {
      std::cerr << "vanterol-term: cannot read " << *script << "\n";
      return 1;
    }
  }
  if (resources) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*resources, ec)) {
      std::cerr << "vanterol-term: --resources " << *resources << ": not a directory\n";
      return 1;
    }
  }

  using namespace vanterol_term;
  PosixDispatcher dispatch;
  TerminalInputMethodFramework framework;
  TerminalWindowSystem windows;
  DirectoryBundle bundle("org.vanterol.inputmethod.Khmer", resources);
  StderrSystemLog log(verbose);
  vanterol_frontend::platform::ProcessEnvironment environment;
  FdStandardError standard_error;
  const vanterol_frontend::platform::Platform platform{framework, dispatch, windows, bundle,
                                                       log,       environment, standard_error};
  static const vanterol_frontend::BridgeBinding binding(tapped_bridge_api());
  const vanterol_frontend::FrontEndContext context{platform, binding,
                                                   vanterol_frontend::MacosModelArming::process()};

  Host host(framework, dispatch, windows);
  int status = 0;
  framework.eventLoop = [&] {
    status = script ? host.run_script(script_file, std::cout, std::cerr) : host.run_interactive();
  };
  const int started = vanterol_frontend::runInputMethod(context);
  finish(started != 0 ? started : status);
}

}  // namespace

int main(int argc, char** argv) { finish(run(argc, argv)); }
