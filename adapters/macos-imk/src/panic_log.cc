#include "vanterol/macos_imk/panic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "vanterol/support/utf8.h"

namespace vanterol_macos_imk {

namespace {

constexpr std::string_view kLogRelativePath = "Library/Logs/vanterol-imk-panic.log";
constexpr std::string_view kNoMessage = "unexpected failure without a message";

void default_hook(const PanicInfo& info) {
  std::string text = "unexpected failure at ";
  text += info.location.file;
  text += ':';
  text += std::to_string(info.location.line);
  text += ": ";
  text += info.description;
  text += '\n';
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
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  out += "\\u{";
  out += digits;
  out += '}';
}

}  // namespace

PanicHook take_panic_hook() {
  HookCell& cell = hook_cell();
  std::lock_guard lock(cell.mutex);
  PanicHook taken = std::move(cell.hook);
  cell.hook = default_hook;
  return taken;
}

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

std::string report_current_exception(SourceLocation catch_site) {
  PanicInfo info{catch_site, std::string(kNoMessage)};
  try {
    throw;
  } catch (const LocatedInvariantViolation& e) {
    info = {e.where(), e.what()};
  } catch (const std::exception& e) {
    info.description = e.what();
  } catch (...) {
  }
  if (info.description.empty()) info.description = kNoMessage;
  run_panic_hook(info);
  return info.description;
}

std::string panic_log_path_for(std::optional<std::string_view> home) {
  std::string path(home.value_or("/tmp"));
  if (!path.empty() && path.back() != '/') path += '/';
  path += kLogRelativePath;
  return path;
}

std::string panic_log_path() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !vanterol_support::is_valid_utf8(home)) return panic_log_path_for({});
  return panic_log_path_for(std::string_view(home));
}

void append_log_line_to(const std::string& path, std::string_view line) {
  // The file may lie in a world-writable directory: a planted link is refused
  // and the file is never readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

void append_log_line(std::string_view line) { append_log_line_to(panic_log_path(), line); }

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
          out.append(*value, at, pos - at);
        }
    }
  }
  out += "\")";
  return out;
}

std::string panic_log_line(const PanicInfo& info) {
  std::string line = "[vanterol-panic] ";
  line += info.location.file;
  line += ':';
  line += std::to_string(info.location.line);
  line += " :: ";
  line += info.description;
  line += '\n';
  return line;
}

std::string warmup_log_line(bool span_provider_active, std::optional<std::string_view> value) {
  std::string line = "[vanterol-warmup] span_provider_active=";
  line += span_provider_active ? "true" : "false";
  line += " VANTEROL_SPAN_PROPOSALS=";
  line += debug_rendering(value);
  line += '\n';
  return line;
}

PanicHook make_panic_logger(PanicHook previous) {
  if (!previous) previous = default_hook;
  return [previous = std::move(previous)](const PanicInfo& info) {
    append_log_line(panic_log_line(info));
    previous(info);
  };
}

void install_panic_logger() {
  static std::once_flag once;
  std::call_once(once, [] { set_panic_hook(make_panic_logger(take_panic_hook())); });
}

}  // namespace vanterol_macos_imk
