// Unexpected failures of the adapter: where they were raised, the process-wide
// hook that hears of them, and the append-only log file it writes to.
#pragma once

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

// "<home>/Library/Logs/vanterol-imk-panic.log"; "/tmp" stands in for a
// missing home, and an empty one leaves the path relative.
std::string panic_log_path_for(std::optional<std::string_view> home);
// The same with HOME read now (unset or not valid UTF-8 counts as missing).
std::string panic_log_path();

// Appends one line to the file at `path`: never follows a link, never creates
// a directory, creates the file readable by its owner only. A failure loses
// the line and nothing else.
void append_log_line_to(const std::string& path, std::string_view line);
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
