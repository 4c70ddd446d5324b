/*
 * Delivers diagnostic events to one replaceable receiver and escapes text for use in their fields.
 * An atomic flag lets emit return cheaply when nobody listens; the mutex guards the receiver
 * pointer itself. The receiver is shared, so one being replaced stays alive until a delivery in
 * progress has finished with it.
 */
#include "vanterol/qorin/provider/diagnostics.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "vanterol/support/utf8.h"

namespace vanterol_qorin::provider::diagnostics {

namespace {

struct Cell {
  std::mutex mutex;
  std::shared_ptr<Receiver> receiver;
  std::atomic<bool> installed{false};
};

Cell& cell() {
  static auto* c = new Cell;  // never destroyed: events may come during exit
  return *c;
}

void append_hex(std::string& out, unsigned value, int min_digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", min_digits, value);
  out += buf;
}

}  // namespace

// Returns the first match, or null; the pointer is valid only while the event's fields are
// unchanged.
const std::string* Event::field(std::string_view name) const {
  for (const Field& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

// Passing null uninstalls. The swap hands the previous receiver back to the caller, so it is not
// destroyed under the lock.
std::shared_ptr<Receiver> set_receiver(std::shared_ptr<Receiver> receiver) {
  Cell& c = cell();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.installed.store(receiver != nullptr, std::memory_order_release);
  std::swap(c.receiver, receiver);
  return receiver;
}

bool has_receiver() { return cell().installed.load(std::memory_order_acquire); }

void emit(Level level, std::string_view message, std::initializer_list<Field> fields) {
  if (!has_receiver()) return;
  std::shared_ptr<Receiver> receiver;
  {
    Cell& c = cell();
    std::lock_guard<std::mutex> lock(c.mutex);
    receiver = c.receiver;
  }
  // The receiver may have been removed between the flag check and the lock.
  if (!receiver) return;
  Event event{kTarget, level, {}};
  event.fields.reserve(fields.size() + 1);
  // The message travels as an ordinary field, ahead of the caller's own.
  event.fields.push_back({"message", std::string(message)});
  event.fields.insert(event.fields.end(), fields.begin(), fields.end());
  // Called outside the lock, so a receiver may emit or swap receivers itself.
  receiver->receive(event);
}

// Valid printable text passes through unchanged, including non-ASCII characters.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = vanterol_support::decode_one(text, pos);
    if (!c) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(text[at]), 2);
      // Skips just the one bad byte, so decoding resumes at the next: a lone 0xFF becomes \xff.
      pos = at + 1;
      continue;
    }
    switch (*c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (*c < 0x20 || (*c >= 0x7F && *c < 0xA0)) {
          out += "\\u{";
          append_hex(out, static_cast<unsigned>(*c), 1);
          out += "}";
        } else {
          out.append(text.substr(at, pos - at));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace vanterol_qorin::provider::diagnostics
