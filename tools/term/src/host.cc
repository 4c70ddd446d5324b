/*
 * Runs two text fields and the input method's panel in a terminal, either from a script that
 * prints a plain frame after each step or live in raw mode. Keys go through type() to the
 * framework, and what comes of them is read back from the fields, the visible panels and the tap
 * when a frame is built. Both modes share screen_lines(), where a column count of 0 means a plain
 * frame and anything else a styled one. The live mode alternates one dispatcher turn with one
 * draw() and writes only when the picture changed. The saved terminal state sits in file-level
 * globals because signal handlers must reach it.
 */
#include "vanterol/term/host.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <string_view>

#include "vanterol/term/bridge_tap.h"
#include "vanterol/term/display_width.h"
#include "vanterol/term/field_text.h"

namespace vanterol_term {

namespace {

constexpr const char* kUnderline = "4";
constexpr const char* kReverse = "7";
constexpr const char* kBold = "1";
constexpr const char* kDim = "2";
constexpr const char* kRed = "31";

// flat leaves the switch instead of returning, so a value outside the three enumerators also reads
// "flat".
const char* surface_name(vanterol_frontend::MacosSurfaceMode mode) {
  switch (mode) {
    case vanterol_frontend::MacosSurfaceMode::phrase: return "phrase";
    case vanterol_frontend::MacosSurfaceMode::segment: return "segment";
    case vanterol_frontend::MacosSurfaceMode::flat: break;
  }
  return "flat";
}

// Counts cells of text only; the sgr codes of a span take no room on the screen.
std::size_t line_width(const Line& line) {
  std::size_t w = 0;
  for (const auto& s : line) w += display_width(s.text);
  return w;
}

}  // namespace

// A width of 0 means no limit. Otherwise spans are copied until one does not fit: with width 10
// and spans of 6 and 7 cells, the second is fitted into 4 and all later spans are dropped. Uncut
// spans keep used at or below width, so width - used cannot wrap around.
std::string render_line(const Line& line, bool styled, std::size_t width) {
  std::string out;
  std::size_t used = 0;
  for (const auto& span : line) {
    std::string_view text = span.text;
    bool cut = false;
    if (width != 0) {
      const std::size_t w = display_width(text);
      if (used + w > width) {
        text = fit_width(text, width - used);
        cut = true;
      }
      used += display_width(text);
    }
    if (styled && !span.sgr.empty()) {
      // Each styled span carries its own reset, so its attributes never run on into the next span
      // or the next line.
      out += "\x1b[" + span.sgr + "m";
      out += text;
      out += "\x1b[0m";
    } else {
      out += text;
    }
    if (cut) break;
  }
  // Only plain output loses its trailing blanks. In styled output they can be the reversed padding
  // that completes the bar of the selected row.
  if (!styled) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }
  return out;
}

Host::Host(TerminalInputMethodFramework& framework, PosixDispatcher& dispatch,
           TerminalWindowSystem& windows, std::function<std::string()> model_problem)
    : framework_(framework), dispatch_(dispatch), windows_(windows),
      model_problem_(std::move(model_problem)) {}

namespace {

// How long a line stays on a short terminal: the lowest goes first. The
// panel shrinks first (rows far from the selection, then the host keys and
// the panel's own lines), then the fields; the focused field stays last.
namespace keep {
// fit_rows() only compares these values, but draw() also finds the caret's row by looking for
// kFocusedField, so no other line may use that number.
constexpr int kHostKeys = 20, kSeparator = 30, kGuide = 40, kNearRow = 50, kBorder = 55,
              kChips = 60, kSelectedRow = 70, kOtherField = 80, kStatus = 90, kFocusedField = 100;
// Rows two or more away from the selected one, the farthest first.
constexpr int far_row(std::size_t distance) {
  // Distance 2 gives 13, distance 5 gives 10, and 14 or more gives 1, so far rows always rank
  // below kHostKeys. The cap is applied before the cast, so a large distance cannot overflow the
  // int.
  return 15 - static_cast<int>(std::min<std::size_t>(distance, 14));
}
}  // namespace keep

constexpr std::string_view kKeyGuide =
    "Space/\u2193 next  \u2191 back  1-9 pick  Tab edit segment  \u2190\u2192 segment  "
    "Esc cancel  PgDn next page";
constexpr std::string_view kHostKeys =
    "Ctrl-Q or Ctrl-C quit (then prints the fields)  Ctrl-T other field  "
    "Ctrl-X then a key: with Command";

// A focused chip with output X and input x becomes "[X x]*". The star repeats in text what bold
// and underline show, because plain frames drop the styling. Focus is read from the semibold
// weight and takes precedence over the dimming of secondary-label chips.
Line chip_line(const platform::PanelViewModel& model) {
  Line chips;
  for (const auto& chip : model.chips) {
    if (!chips.empty()) chips.push_back({" ", ""});
    const bool focused = chip.output.font.weight == platform::FontWeight::semibold;
    std::string text = "[" + chip.output.text;
    if (chip.input) text += " " + chip.input->text;
    text += focused ? "]*" : "]";
    const bool context = chip.output.color == platform::ColorRole::secondaryLabel;
    chips.push_back({text, focused ? std::string(kBold) + ";" + kUnderline : context ? kDim : ""});
  }
  return chips;
}

// The first span of a selected row has exactly kReverse as its style, and append_boxed()
// recognises the selected row by that. A row without a number gets a blank in its place so that
// the texts stay aligned.
Line row_line(const platform::RowModel& row) {
  Line line;
  const std::string sel = row.selected ? kReverse : "";
  const std::string number = row.number.text.empty() ? " " : row.number.text;
  line.push_back({std::string(row.selected ? ">" : " ") + number + " ", sel});
  std::string_view text = row.text.text;
  if (row.text.firstUnitColor == platform::ColorRole::systemRed && text.rfind("\u2726", 0) == 0) {
    // A model row the lexicon does not know: its marker in red.
    line.push_back({"\u2726", row.selected ? sel + ";" + kRed : std::string(kRed)});
    // The marker is several bytes long in UTF-8, so its whole encoded size is removed, not one
    // char.
    text.remove_prefix(std::string_view("\u2726").size());
  }
  line.push_back({std::string(text), row.selected ? sel + ";" + kBold : ""});
  return line;
}

// The panel's lines (chips, separator, rows), each with how long it stays.
std::vector<ScreenLine> panel_body(const platform::PanelViewModel& model) {
  std::vector<ScreenLine> body;
  // The separator depends on the chips: without a visible strip there is nothing to separate and
  // neither line is added.
  if (!model.segmentStripHidden && !model.chips.empty()) {
    body.push_back({chip_line(model), keep::kChips});
    if (!model.separatorHidden) body.push_back({{{"\u2500\u2500\u2500\u2500", kDim}}, keep::kSeparator});
  }
  // If no row is selected, index 0 stands in, so the first row gets the selected row's rank and
  // distances count from there. If several are selected, the last one counts.
  std::size_t selected = 0;
  for (std::size_t i = 0; i < model.rows.size(); ++i) {
    if (model.rows[i].selected) selected = i;
  }
  for (std::size_t i = 0; i < model.rows.size(); ++i) {
    // The indexes are unsigned, so the smaller is always taken from the larger.
    const std::size_t distance = i > selected ? i - selected : selected - i;
    body.push_back({row_line(model.rows[i]), distance == 0   ? keep::kSelectedRow
                                             : distance == 1 ? keep::kNearRow
                                                             : keep::far_row(distance)});
  }
  return body;
}

// The body in a box, sized by the cells its lines take.
void append_boxed(std::vector<ScreenLine>& lines, std::vector<ScreenLine> body) {
  // First the widest line is found, then every line is padded to it. The rule is 2 cells longer
  // because each side border has a blank next to the text: a widest line of 10 gives a rule of 12
  // and a box of 14 cells.
  std::size_t inner = 0;
  for (const auto& l : body) inner = std::max(inner, line_width(l.line));
  std::string rule;
  for (std::size_t i = 0; i < inner + 2; ++i) rule += "\u2500";
  lines.push_back({{{"\u250C" + rule + "\u2510", kDim}}, keep::kBorder});
  for (auto& l : body) {
    const std::size_t pad = inner - line_width(l.line);
    Line boxed{{"\u2502 ", kDim}};
    boxed.insert(boxed.end(), l.line.begin(), l.line.end());
    const bool selected = !l.line.empty() && l.line.front().sgr == kReverse;
    // The padding takes the selected row's reverse style so that the bar reaches the right border
    // instead of ending with the text.
    boxed.push_back({std::string(pad, ' '), selected ? kReverse : ""});
    boxed.push_back({" \u2502", kDim});
    // Every line keeps its own rank inside the box, so fit_rows() can take out single rows and
    // leave the rest of the box standing.
    lines.push_back({std::move(boxed), l.keep});
  }
  lines.push_back({{{"\u2514" + rule + "\u2518", kDim}}, keep::kBorder});
}

}  // namespace

std::vector<ScreenLine> fit_rows(std::vector<ScreenLine> lines, std::size_t rows) {
  // At least one line survives, even for a height of 0. Lines are only erased, never moved, so the
  // order on the screen holds. Ranks 100, 80, 50, 70, 50, 90 cut to 4 rows leave 100, 80, 70, 90.
  while (lines.size() > std::max<std::size_t>(rows, 1)) {
    // The last of the lines that go first.
    auto lowest = lines.begin();
    for (auto it = lines.begin(); it != lines.end(); ++it) {
      // With <= a tie goes to the later line: of the two neighbours of the selected row, the lower
      // one is dropped first.
      if (it->keep <= lowest->keep) lowest = it;
    }
    lines.erase(lowest);
  }
  return lines;
}

// The label takes 11 cells with or without the focus star, and caret_column() counts on that
// width. The marked text follows the document directly, since that is where the composition
// stands.
Line Host::field_line(std::size_t i, std::size_t columns) const {
  const TerminalTextField& f = fields_[i];
  Line line;
  line.push_back({std::string("field ") + static_cast<char>('A' + i) +
                      (i == focused_ ? "* " : "  ") + "| ",
                  i == focused_ ? kBold : ""});
  // A terminal shows what fits in its width, a plain frame both ends of a
  // long text: neither reads a whole paste.
  auto shown = [columns](const std::string& text) {
    return columns == 0 ? plain_field_text(text) : visible_head(text, columns);
  };
  line.push_back({shown(f.document()), ""});
  if (!f.marked().empty()) {
    // Plain frames bracket the marked text; the terminal underlines it.
    if (columns != 0) {
      line.push_back({shown(f.marked()), kUnderline});
    } else {
      line.push_back({"[" + shown(f.marked()) + "]", ""});
    }
  }
  return line;
}

std::string Host::status_text() const {
  // The reading comes from the tap of the focused field, so the status changes its subject when
  // the focus moves.
  const TapReading reading = tap_reading(current_handle());
  std::string status = std::string("status: ") + (reading.ready ? "ready" : "warming") + " | " +
                       surface_name(reading.surface) + " | refinements " +
                       std::to_string(reading.refinements);
  if (last_consumed_) status += *last_consumed_ ? " | consumed" : " | passed";
  // What the field did with the key the input method passed on.
  const std::string& key = fields_[focused_].lastKey();
  // An empty optional does not equal false, so nothing is added before the first key or just after
  // a field switch.
  if (last_consumed_ == false && !key.empty()) status += " | " + key;
  // The callback may be unset, and calling an empty std::function would throw.
  if (model_problem_) {
    const std::string problem = model_problem_();
    if (!problem.empty()) status += " | model: " + problem;
  }
  return status;
}

// The order here is the order on the screen: fields, visible panels, key guide, status, host keys.
// The guide appears only while a panel is shown, and plain frames have neither guide nor host keys
// nor box; their panel rows are indented by two blanks instead.
std::vector<ScreenLine> Host::screen_lines(std::size_t columns) const {
  const bool interactive = columns != 0;
  std::vector<ScreenLine> lines;
  for (std::size_t i = 0; i < 2; ++i) {
    lines.push_back({field_line(i, columns),
                     i == focused_ ? keep::kFocusedField : keep::kOtherField});
  }
  bool panel_shown = false;
  for (const TerminalPanel* panel : windows_.panels()) {
    if (!panel->isVisible()) continue;
    panel_shown = true;
    std::vector<ScreenLine> body = panel_body(panel->content());
    if (interactive) {
      append_boxed(lines, std::move(body));
    } else {
      lines.push_back({{{"panel:", ""}}, keep::kBorder});
      for (auto& l : body) {
        l.line.insert(l.line.begin(), Span{"  ", ""});
        lines.push_back(std::move(l));
      }
    }
  }
  if (interactive && panel_shown) lines.push_back({{{std::string(kKeyGuide), kDim}}, keep::kGuide});
  lines.push_back({{{status_text(), interactive ? kDim : ""}}, keep::kStatus});
  if (interactive) lines.push_back({{{std::string(kHostKeys), kDim}}, keep::kHostKeys});
  return lines;
}

std::vector<Line> Host::frame(std::size_t columns) const {
  std::vector<Line> lines;
  for (auto& l : screen_lines(columns)) lines.push_back(std::move(l.line));
  return lines;
}

// The zero-based cell just after the marked text. In 80 columns, a document of 5 cells and marked
// text of 3 give 11 + 5 + 3 = 19, and draw() then puts the caret in column 20.
std::size_t Host::caret_column(std::size_t columns) const {
  const TerminalTextField& f = fields_[focused_];
  const std::size_t label = display_width("field A* | ");
  const std::size_t document = visible_width_upto(f.document(), columns);
  return std::min(columns, label + document + visible_width_upto(f.marked(), columns));
}

void Host::focus_current() {
  // A stored 0 means this field has not had focus yet. focus() creates the field's controller on
  // that first visit, so the newest handle is fetched straight afterwards, before another
  // controller can be made; later visits reuse the stored one.
  const bool first = handles_[focused_] == 0;
  framework_.focus(fields_[focused_]);
  if (first) handles_[focused_] = tap_last_new_handle();
}

void Host::start() { focus_current(); }

// The result is kept for the status line, which shows consumed or passed until the next key or
// field switch.
void Host::type(const KeyEvent& event) { last_consumed_ = framework_.type(event); }

void Host::switch_field() {
  // focused_ is 0 or 1, so this flips it. The last key's result belongs to the field left behind
  // and is cleared.
  focused_ = 1 - focused_;
  focus_current();
  last_consumed_.reset();
}

bool Host::wait_ready(double limit_seconds) {
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(limit_seconds));
  // The time limit is checked only between turns, so one slow activation can overrun it. The turn
  // gets the present moment as its deadline and therefore handles what is pending without
  // sleeping.
  while (!tap_reading(current_handle()).ready) {
    if (Clock::now() >= deadline) return false;
    // What the framework does when a field gets focus; it waits a little for warm-up.
    if (auto* controller = framework_.currentController()) controller->activateServer();
    dispatch_.run_once(Clock::now());
  }
  return true;
}

// Returns 0 at the end of the script, 1 if the input method never became ready and 2 for a line it
// cannot use; the first failure ends the run. Errors name the line in the file, while frames are
// numbered by executed steps, so comments and blank lines make the two differ.
int Host::run_script(std::istream& script, std::ostream& out, std::ostream& err) {
  start();
  std::string raw;
  int step = 0;
  int line_no = 0;
  while (std::getline(script, raw)) {
    ++line_no;
    std::string_view line = raw;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // Trailing blanks are already gone, so a bare "wait" does not match here and is looked up as a
    // key word.
    if (line.rfind("wait ", 0) == 0) {
      // strtol needs a terminated string, which a string_view does not promise.
      const std::string ms(line.substr(5));
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(ms.c_str(), &end, 10);
      // errno was cleared above because strtol sets it on overflow but never resets it. The check
      // of end refuses leftovers: "50ms" stops at the m. The longest wait is 600000 ms, ten
      // minutes.
      if (ms.empty() || *end != '\0' || errno != 0 || value < 0 || value > 600'000) {
        err << "vanterol-term: line " << line_no << ": bad wait time: " << ms << "\n";
        return 2;
      }
      dispatch_.run_for(std::chrono::milliseconds(value));
    } else if (line == "wait-ready") {
      if (!wait_ready(600)) {
        err << "vanterol-term: the input method never became ready\n";
        return 1;
      }
    } else if (line == "switch-field") {
      switch_field();
    } else if (auto key = key_from_word(line)) {
      type(*key);
    } else {
      err << "vanterol-term: line " << line_no << ": unknown key word: " << line << "\n";
      return 2;
    }
    out << "-- " << ++step << " " << line << "\n";
    for (const auto& l : frame(0)) out << render_line(l, false, 0) << "\n";
    out << "\n";
    out.flush();
  }
  return 0;
}

// ---- the interactive terminal ----------------------------------------------

namespace {

// The terminal's saved state, restored on every way out, from signal
// handlers too (only async-signal-safe calls there).
struct termios g_saved;
// Nonzero only while the terminal is in raw mode and g_saved holds what to put back; its type may
// be accessed from a signal handler.
volatile std::sig_atomic_t g_raw = 0;
int g_resize_pipe[2] = {-1, -1};
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

void restore_terminal() {
  // The normal way out, the atexit hook and the signal handler can all arrive here; the flag lets
  // only the first of them act.
  if (g_raw == 0) return;
  g_raw = 0;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, kLeaveScreen, sizeof kLeaveScreen - 1);
}

extern "C" void on_fatal_signal(int sig) {
  restore_terminal();
  // With the default action back in place, raising the signal again ends the process with the
  // status the signal would have given without a handler.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The byte only wakes the poll. The new size is read and drawn later by the loop in
// run_interactive(), outside the handler.
extern "C" void on_resize(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_resize_pipe[1], &byte, 1);
}

bool enter_raw_mode() {
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  struct termios raw = g_saved;
  // Without ICRNL, Enter arrives as a carriage return; without IXON, Ctrl-Q reaches the program
  // instead of acting as flow control.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  // With OPOST off a newline no longer returns to the first column, which is why draw() addresses
  // every row itself.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // ISIG off makes Ctrl-C an ordinary byte for the decoder, and ICANON off delivers keys without
  // waiting for Enter.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  // With both at 0 a read never blocks and returns 0 when nothing is there. The input watcher
  // reads only after poll reported the descriptor, so it can take 0 as the end.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  std::atexit(restore_terminal);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGPIPE}) {
    std::signal(sig, on_fatal_signal);
  }
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
  // Set only once the mode has really changed, so after a failure restore_terminal() leaves the
  // terminal alone.
  g_raw = 1;
  constexpr char kEnterScreen[] = "\x1b[?1049h";
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, kEnterScreen, sizeof kEnterScreen - 1);
  return true;
}

TerminalSize terminal_size() {
  struct winsize ws {};
  // Some terminals report 0 for a size they do not know, so each dimension keeps its default
  // unless a positive value came. Columns must not be 0: screen_lines() would build a plain frame
  // and draw() subtracts 1 from it.
  TerminalSize size{80, 24};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    if (ws.ws_col > 0) size.columns = ws.ws_col;
    if (ws.ws_row > 0) size.rows = ws.ws_row;
  }
  return size;
}

// A write may take only part of the text, so the rest is offered again. An interrupted write is
// repeated; any other error drops what is left.
void write_out(std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int Host::run_interactive() {
  if (::isatty(STDIN_FILENO) == 0 || !enter_raw_mode()) {
    restore_terminal();
    FdStandardError().write("vanterol-term: standard input is not a terminal; use --script FILE\n");
    return 2;
  }
  // The pipe comes before the handler, which writes into it. If there is no pipe, the program runs
  // on without being woken by a resize.
  if (::pipe(g_resize_pipe) == 0) {
    std::signal(SIGWINCH, on_resize);
    dispatch_.watch(g_resize_pipe[0], [] {
      char buf[16];
      [[maybe_unused]] auto n = ::read(g_resize_pipe[0], buf, sizeof buf);
    });
  }
  start();

  TerminalDecoder decoder;
  // Returns false once the quit key came.
  auto deliver = [this](const std::vector<TerminalInput>& inputs) {
    // Input that follows the quit key in the same batch is dropped. The only other host command
    // handled here is the field switch.
    for (const auto& input : inputs) {
      if (const auto* command = std::get_if<HostCommand>(&input)) {
        if (*command == HostCommand::quit) {
          dispatch_.stop();
          return false;
        }
        switch_field();
      } else {
        type(std::get<KeyEvent>(input));
      }
    }
    return true;
  };
  // An unfinished escape sequence is typed as its keys when it times out.
  std::shared_ptr<platform::DispatchWorkItem> expiry;
  auto schedule_expiry = [&] {
    // The old timer is cancelled first, so at most one expiry is pending and it matches the
    // decoder's latest state.
    if (expiry) expiry->cancel();
    expiry.reset();
    const auto due = decoder.due();
    if (!due) return;
    expiry = std::make_shared<platform::DispatchWorkItem>(
        [&decoder, &deliver] { deliver(decoder.expire(Clock::now())); });
    const std::chrono::duration<double> wait = *due - Clock::now();
    dispatch_.mainAsyncAfter(std::max(0.0, wait.count()), expiry);
  };
  dispatch_.watch(STDIN_FILENO, [this, &decoder, &deliver, &schedule_expiry] {
    char buf[256];
    const auto n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      // Poll reported the descriptor but there was nothing to read, which means the end of input.
      // After an error the next turn simply tries again.
      if (n == 0) dispatch_.stop();  // the terminal went away
      return;
    }
    if (!deliver(decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), Clock::now()))) {
      return;
    }
    schedule_expiry();
  });

  // While warming, ask again now and then so the status line turns ready
  // without waiting for a key.
  std::function<void()> poll_ready;
  // Captured by reference because the function is still empty while this lambda is being built; a
  // copy would stay empty. Each run books the next one 0.3 seconds later, which also wakes the
  // loop below to redraw the status.
  poll_ready = [this, &poll_ready] {
    if (dispatch_.stopped()) return;
    if (tap_reading(current_handle()).ready) {
      // Nothing to ask; a field switched to later may still be warming.
    } else if (auto* controller = framework_.currentController()) {
      controller->activateServer();
    }
    dispatch_.mainAsyncAfter(0.3, std::make_shared<platform::DispatchWorkItem>(poll_ready));
  };
  dispatch_.mainAsyncAfter(0.05, std::make_shared<platform::DispatchWorkItem>(poll_ready));

  std::string shown;
  while (!dispatch_.stopped()) {
    std::string screen = draw(terminal_size());
    if (screen != shown) {
      write_out(screen);
      shown = std::move(screen);
    }
    dispatch_.run_once(std::nullopt);
  }
  // This must come before the output below, which would otherwise land on the alternate screen and
  // vanish with it.
  restore_terminal();
  // After the terminal is back: what was typed, for pasting elsewhere.
  std::string typed;
  for (const TerminalTextField& f : fields_) {
    if (f.document().empty()) continue;
    typed += f.document();
    // A document that already ends in a newline gets no second one, so each field starts on its
    // own line.
    if (typed.back() != '\n') typed += '\n';
  }
  write_out(typed);
  return 0;
}

std::string Host::draw(TerminalSize size) const {
  // Each line starts at its own row and is cleared before it is written, so
  // nothing wraps, scrolls or runs past the last row.
  std::vector<ScreenLine> lines = fit_rows(screen_lines(size.columns), size.rows);
  // The caret is hidden while the rows are written and shown again at the end, so it does not jump
  // across the screen.
  std::string screen = "\x1b[?25l";
  std::size_t caret_row = 1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    screen += "\x1b[" + std::to_string(i + 1) + ";1H\x1b[K";
    screen += render_line(lines[i].line, true, size.columns);
    if (lines[i].keep == keep::kFocusedField) caret_row = i + 1;
  }
  // Clears what a taller earlier frame left below, such as a panel that has closed. When the lines
  // fill the screen there is no row below to clear.
  if (lines.size() < size.rows) screen += "\x1b[" + std::to_string(lines.size() + 1) + ";1H\x1b[J";
  // Turns the zero-based cell into a one-based column and holds it on the screen: in 80 columns a
  // caret at 80 becomes 79 + 1 = 80.
  const std::size_t col = std::min(caret_column(size.columns), size.columns - 1) + 1;
  screen += "\x1b[" + std::to_string(caret_row) + ";" + std::to_string(col) + "H\x1b[?25h";
  return screen;
}

}  // namespace vanterol_term
