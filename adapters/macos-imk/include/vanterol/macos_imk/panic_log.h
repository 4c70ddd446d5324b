// Unexpected failures of the adapter: where they were raised, the process-wide
// hook that hears of them, and the append-only log file it writes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vanterol/support/invariant.h"

namespace vanterol_macos_imk {

struct SourceLocation {
  const char* file = "";
  std::uint32_t line = 0;
};

#define VANTEROL_HERE \
  ::vanterol_macos_imk::SourceLocation { __FILE__, static_cast<std::uint32_t>(__LINE__) }

// An invariant violation that remembers its throw site, so the log names it.
class LocatedInvariantViolation : public vanterol_support::InvariantViolation {
 public:
  LocatedInvariantViolation(SourceLocation where, std::string message, std::string cause = {})
      : InvariantViolation(std::move(message), std::move(cause)), where_(where) {}
  SourceLocation where() const { return where_; }

 private:
  SourceLocation where_;
};

#define VANTEROL_THROW_INVARIANT(message, ...)                         \
  throw ::vanterol_macos_imk::LocatedInvariantViolation(VANTEROL_HERE, \
                                                        message __VA_OPT__(, ) __VA_ARGS__)

struct PanicInfo {
  SourceLocation location;
  std::string description;  // carries the failure's message
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook in force, replaced by the default one (a report to standard error).
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
// Runs the hook in force on the calling thread.
void run_panic_hook(const PanicInfo& info);

// For use inside a catch block: describes the failure being handled (its own
// throw site when it has one, else `catch_site`), runs the hook and returns
// the failure's message for the caller.
std::string report_current_exception(SourceLocation catch_site);

// Where the log lives on each kind of system.
enum class LogPlatform : std::uint8_t { macos, xdg };
// The kind this program was built for: macOS, or XDG (Linux and the rest).
LogPlatform native_log_platform();

// The log file's path: on macOS "<HOME>/Library/Logs/vanterol-imk-panic.log";
// elsewhere "<XDG_STATE_HOME>/vanterol/vanterol-imk-panic.log", with
// "<HOME>/.local/state" when XDG_STATE_HOME is unset or not absolute. None
// when no absolute base is known: the log then goes nowhere, never to a
// shared directory such as /tmp where another user could plant a file.
std::optional<std::string> panic_log_path_for(LogPlatform platform,
                                              std::optional<std::string_view> home,
                                              std::optional<std::string_view> xdg_state_home);
// The same for this system with HOME and XDG_STATE_HOME read now (unset or
// not valid UTF-8 counts as missing).
std::optional<std::string> panic_log_path();

// The log keeps at most this many bytes: a line that would take it past the
// cap first drops the oldest lines, keeping the newest half.
inline constexpr std::size_t kPanicLogCap = 64 * 1024;

// Appends one line to the file at `path`, never waiting and never following a
// link: only a regular file (created readable by its owner only) takes the
// line, so a FIFO, a device or a directory there loses it. Never creates a
// directory. A failure loses the line and nothing else.
void append_log_line_to(const std::string& path, std::string_view line,
                        std::size_t cap = kPanicLogCap);
// To the log file of `panic_log_path()`; on XDG systems its directory is
// made (for its owner only) when missing.
void append_log_line(std::string_view line);

// "None", or Some("...") with quotes, backslashes and control characters escaped.
std::string debug_rendering(std::optional<std::string_view> value);

// "[vanterol-panic] <file>:<line> :: <description>\n"
std::string panic_log_line(const PanicInfo& info);
// "[vanterol-warmup] span_provider_active=<bool> VANTEROL_SPAN_PROPOSALS=<rendering>\n"
std::string warmup_log_line(bool span_provider_active, std::optional<std::string_view> value);

// A hook that appends the failure line to the log file, then runs `previous`.
PanicHook make_panic_logger(PanicHook previous);
// Puts the logger in front of the hook in force; only the first call does anything.
void install_panic_logger();

}  // namespace vanterol_macos_imk
