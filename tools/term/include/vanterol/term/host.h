// The terminal host: two simulated text fields under the input method, the
// screen drawn from them and from the candidate panels' view models, and the
// two ways of driving it (an interactive terminal, or a script of key words
// that prints one plain frame per step).
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vanterol/term/posix_platform.h"
#include "vanterol/term/terminal_keys.h"

namespace vanterol_term {

// A piece of a screen line and its terminal style (SGR parameters, or none).
struct Span {
  std::string text;
  std::string sgr;
};
using Line = std::vector<Span>;

// Plain text of a line, or styled with escape sequences; cut to `width`
// cells (0: no limit).
std::string render_line(const Line& line, bool styled, std::size_t width);

class Host {
 public:
  Host(TerminalInputMethodFramework& framework, PosixDispatcher& dispatch,
       TerminalWindowSystem& windows);

  // The screen: the fields, the visible panels and the status line.
  std::vector<Line> frame(bool interactive) const;
  // The column of the caret in the focused field's line.
  std::size_t caret_column() const;

  // Focuses the first field; the framework then makes its controller.
  void start();
  void type(const KeyEvent& event);
  void switch_field();
  // Activates the focused field until the input method answers as ready,
  // at most `limit_seconds`; false when it never does.
  bool wait_ready(double limit_seconds);

  // Runs a script, printing a frame per step to `out`; errors go to `err`.
  // The exit status: 0, or 2 for a line it cannot read.
  int run_script(std::istream& script, std::ostream& out, std::ostream& err);
  // Runs the interactive terminal until the quit key; the terminal is
  // restored on every way out. The exit status.
  int run_interactive();

 private:
  TerminalInputMethodFramework& framework_;
  PosixDispatcher& dispatch_;
  TerminalWindowSystem& windows_;
  TerminalTextField fields_[2]{TerminalTextField(0), TerminalTextField(1)};
  std::size_t focused_ = 0;
  std::optional<bool> last_consumed_;
};

}  // namespace vanterol_term
