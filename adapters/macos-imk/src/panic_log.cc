/*
 * Turns caught exceptions into one-line reports, sends them through a replaceable hook, and keeps
 * them in a log file of bounded size. report_current_exception builds the PanicInfo and runs the
 * hook; once install_panic_logger has run, that hook appends to the log and then calls the hook it
 * replaced. Warm-up lines go into the same file through append_log_line. The hook is shared by all
 * threads and guarded by the mutex in HookCell. A log that can't be opened is silently skipped, so
 * logging never becomes a failure of its own.
 */
#include "vanterol/macos_imk/panic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "vanterol/support/files.h"
#include "vanterol/support/utf8.h"

namespace vanterol_macos_imk {

namespace {

constexpr std::string_view kMacosLogPath = "Library/Logs/vanterol-imk-panic.log";
constexpr std::string_view kXdgLogPath = "vanterol/vanterol-imk-panic.log";
constexpr std::string_view kNoMessage = "unexpected failure without a message";

// "<prefix><file>:<line><separator><description>" and a line end.
std::string located_line(std::string_view prefix, const PanicInfo& info,
                         std::string_view separator) {
  std::string line(prefix);
  line += info.location.file;
  line += ':';
  line += std::to_string(info.location.line);
  line += separator;
  line += info.description;
  line += '\n';
  return line;
}

void default_hook(const PanicInfo& info) {
  const std::string text = located_line("unexpected failure at ", info, ": ");
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Never destroyed: detached warm-up threads may meet a failure after main returns.
struct HookCell {
  std::mutex mutex;
  PanicHook hook = default_hook;
};

HookCell& hook_cell() {
  static HookCell* cell = new HookCell;
  return *cell;
}

void append_hex(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  // Digits come out lowest first, hence the insert at the front. The body runs at least once, so
  // zero still gives one digit.
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  out += digits;
  out += '}';
}

// Unset and not valid UTF-8 both give nullopt. The view points into the environment itself, so it
// must be used before the variable changes.
std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !vanterol_support::is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

// Keeps the newest lines of the file that fit in half of `cap`; every start
// adds a warm-up line, and the log must not grow without end.
void keep_newest_half(int fd, std::size_t size, std::size_t cap) {
  // With a cap of 1000 and a file of 1200 bytes, the last 500 are kept, read from offset 700.
  const std::size_t keep = std::min(size, cap / 2);
  std::string tail(keep, '\0');
  std::size_t got = 0;
  while (got < keep) {
    const ssize_t n = ::pread(fd, tail.data() + got, keep - got,
                              static_cast<off_t>(size - keep + got));
    if (n < 0 && errno == EINTR) continue;
    // End of file can come early if the file shrank after its size was taken; what was read is
    // kept.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  tail.resize(got);
  // Whole lines only: the first one kept may have been cut.
  if (keep < size) {
    // Without a line end the tail is a piece of one long line, and all of it goes.
    const std::size_t nl = tail.find('\n');
    tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
  }
  // The descriptor is in append mode, so after the cut the tail lands at the start of the file.
  if (::ftruncate(fd, 0) != 0) return;
  (void)vanterol_support::write_all(fd, tail);
}

// Each missing directory above `file`, for its owner only.
void make_directories_for(const std::string& file) {
  // Starting at 1 skips the root slash: "/a/b/x.log" makes "/a", then "/a/b". A directory that
  // exists makes mkdir fail, which is ignored.
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    ::mkdir(file.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

PanicHook take_panic_hook() {
  HookCell& cell = hook_cell();
  std::lock_guard lock(cell.mutex);
  PanicHook taken = std::move(cell.hook);
  // Puts the default back so that the cell never holds a moved-from hook.
  cell.hook = default_hook;
  return taken;
}

// An empty hook restores the default, so run_panic_hook can call what it copies without a check.
void set_panic_hook(PanicHook hook) {
  HookCell& cell = hook_cell();
  std::lock_guard lock(cell.mutex);
  cell.hook = hook ? std::move(hook) : PanicHook(default_hook);
}

void run_panic_hook(const PanicInfo& info) {
  PanicHook hook;
  {
    HookCell& cell = hook_cell();
    std::lock_guard lock(cell.mutex);
    hook = cell.hook;
  }
  // Called without the cell's lock, so a hook may itself change the hook.
  hook(info);
}

// Call it only inside a catch block: the bare throw ends the process when no exception is being
// handled. Returns the description for the caller to pass on.
std::string report_current_exception(SourceLocation catch_site) {
  PanicInfo info{catch_site, std::string(kNoMessage)};
  try {
    throw;
  } catch (const LocatedInvariantViolation& e) {
    // This type knows where the rule was broken; for the others the catch site is the best place
    // known.
    info = {e.where(), e.what()};
  } catch (const std::exception& e) {
    info.description = e.what();
  } catch (...) {
  }
  if (info.description.empty()) info.description = kNoMessage;
  run_panic_hook(info);
  return info.description;
}

LogPlatform native_log_platform() {
#if defined(__APPLE__)
  return LogPlatform::macos;
#else
  return LogPlatform::xdg;
#endif
}

// Works from its arguments alone, without reading the environment. An unset, empty or relative
// directory is refused, as the log would otherwise depend on the working directory. For xdg with
// only home "/home/u", the path is "/home/u/.local/state/vanterol/vanterol-imk-panic.log".
std::optional<std::string> panic_log_path_for(LogPlatform platform,
                                              std::optional<std::string_view> home,
                                              std::optional<std::string_view> xdg_state_home) {
  auto absolute = [](std::optional<std::string_view> dir) {
    return dir && !dir->empty() && dir->front() == '/';
  };
  auto joined = [](std::string_view dir, std::string_view rest) {
    std::string path(dir);
    // back() needs a non-empty string; absolute() has made sure of that for each caller.
    if (path.back() != '/') path += '/';
    return path += rest;
  };
  if (platform == LogPlatform::macos) {
    if (!absolute(home)) return std::nullopt;
    return joined(*home, kMacosLogPath);
  }
  if (absolute(xdg_state_home)) return joined(*xdg_state_home, kXdgLogPath);
  if (!absolute(home)) return std::nullopt;
  return joined(joined(*home, ".local/state"), kXdgLogPath);
}

std::optional<std::string> panic_log_path() {
  return panic_log_path_for(native_log_platform(), environment_value("HOME"),
                            environment_value("XDG_STATE_HOME"));
}

void append_log_line_to(const std::string& path, std::string_view line, std::size_t cap) {
  // Without blocking: a FIFO opened for writing would wait for a reader, and
  // the warm-up would wait with it. Read and write, to trim in place.
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0600);
  if (fd < 0) return;
  struct stat st {};
  // Devices, pipes and directories are left alone: trimming and size make sense only for a regular
  // file.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::size_t>(st.st_size);
    // Trimmed before the write, and to half the cap, so that a full log is not rewritten for every
    // new line.
    if (size + line.size() > cap) keep_newest_half(fd, size, cap);
    (void)vanterol_support::write_all(fd, line);
  }
  ::close(fd);
}

void append_log_line(std::string_view line) {
  const auto path = panic_log_path();
  if (!path) return;
  // Only the xdg path gets its directories made; on macOS a missing one makes the open fail and
  // the line is dropped.
  if (native_log_platform() == LogPlatform::xdg) make_directories_for(*path);
  append_log_line_to(*path, line);
}

// Quotes the value and escapes control characters, so a line end inside it can't split the log
// line. An unset value gives None, an empty one Some("").
std::string debug_rendering(std::optional<std::string_view> value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  std::size_t pos = 0;
  while (pos < value->size()) {
    const std::size_t at = pos;
    const auto c = vanterol_support::decode_one(*value, pos);
    if (!c) {  // callers pass valid text; keep the byte rather than loop
      append_hex(out, static_cast<unsigned char>((*value)[at]));
      pos = at + 1;
      continue;
    }
    switch (*c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) {
          append_hex(out, *c);
        } else {
          // Copies the character's own bytes, so text beyond ASCII stays readable.
          out.append(*value, at, pos - at);
        }
    }
  }
  out += "\")";
  return out;
}

std::string panic_log_line(const PanicInfo& info) {
  return located_line("[vanterol-panic] ", info, " :: ");
}

std::string warmup_log_line(bool span_provider_active, std::optional<std::string_view> value) {
  std::string line = "[vanterol-warmup] span_provider_active=";
  line += span_provider_active ? "true" : "false";
  line += " VANTEROL_SPAN_PROPOSALS=";
  line += debug_rendering(value);
  line += '\n';
  return line;
}

// The log is written before the previous hook runs, so the line is there even if that hook does
// not return.
PanicHook make_panic_logger(PanicHook previous) {
  if (!previous) previous = default_hook;
  return [previous = std::move(previous)](const PanicInfo& info) {
    append_log_line(panic_log_line(info));
    previous(info);
  };
}

void install_panic_logger() {
  // Once per process: a second round would wrap the logger in itself and log each failure twice.
  static std::once_flag once;
  std::call_once(once, [] { set_panic_hook(make_panic_logger(take_panic_hook())); });
}

}  // namespace vanterol_macos_imk
