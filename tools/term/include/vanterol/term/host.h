// The terminal host: two simulated text fields under the input method, the
// screen drawn from them and from the candidate panels' view models, and the
// two ways of driving it (an interactive terminal, or a script of key words
// that prints one plain frame per step).
#pragma once

#include <cstddef>
#include <functional>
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

// A line of the screen and how long it stays on a short terminal.
struct ScreenLine {
  Line line;
  int keep = 0;  // lines of lower rank leave first
};
// The lines that fit in `rows` (at least one), in their order: while there
// are too many, the last of those with the lowest rank leaves.
std::vector<ScreenLine> fit_rows(std::vector<ScreenLine> lines, std::size_t rows);

struct TerminalSize {
  std::size_t columns = 80;  // at least 1
  std::size_t rows = 24;     // at least 1
};

class Host {
 public:
  // `model_problem` tells why the neural model would not load (empty when
  // it did, or there is none); the status line says it.
  Host(TerminalInputMethodFramework& framework, PosixDispatcher& dispatch,
       TerminalWindowSystem& windows, std::function<std::string()> model_problem = {});

  // The screen: the fields, the visible panels and the status line; on a
  // terminal of `columns` columns also a key guide under the panel and the
  // host's keys. Columns 0: a plain frame, a long field shown by its ends.
  std::vector<Line> frame(std::size_t columns) const;
  // The same with each line's rank for `fit_rows`.
  std::vector<ScreenLine> screen_lines(std::size_t columns) const;
  // The column of the caret in the focused field's line, at most `columns`.
  std::size_t caret_column(std::size_t columns) const;
  // The escape sequences that draw the screen on a terminal of `size`:
  // never past its last row or column, the caret in the focused field.
  std::string draw(TerminalSize size) const;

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
  // Runs the interactive terminal until a quit key; the terminal is
  // restored on every way out, and on quitting each field's committed text
  // is then written to standard output. The exit status.
  int run_interactive();

 private:
  TerminalInputMethodFramework& framework_;
  PosixDispatcher& dispatch_;
  TerminalWindowSystem& windows_;
  TerminalTextField fields_[2]{TerminalTextField(0), TerminalTextField(1)};
  std::size_t focused_ = 0;
  // Each field's adapter object, known once its controller exists.
  std::uint64_t handles_[2] = {0, 0};
  void focus_current();
  Line field_line(std::size_t i, std::size_t columns) const;
  std::string status_text() const;
  std::uint64_t current_handle() const { return handles_[focused_]; }
  std::optional<bool> last_consumed_;
  std::function<std::string()> model_problem_;
};

}  // namespace vanterol_term
