/*
 * Exposes the provider to C callers through plain functions that take and return C types. Each
 * entry point catches exceptions, since none may cross into C, and turns them into false, an empty
 * text or no effect. Returned texts are malloc copies that the caller must free.
 */
#include "vanterol/qorin/provider/qorin_c.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vanterol/qorin/provider/arming.h"
#include "vanterol/qorin/provider/diagnostics.h"
#include "vanterol/qorin/provider/status_text.h"
#include "vanterol/support/utf8.h"

namespace {

char* copy_for_c(std::string_view text) {
  // C reads a text up to its first NUL, so a text holding one is replaced by an empty text instead
  // of arriving cut short.
  if (text.find('\0') != std::string_view::npos) text = {};
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) {
    // Never null: fall back to an empty text, still the caller's to free.
    out = static_cast<char*>(std::malloc(1));
    if (out == nullptr) std::abort();
    // The fallback buffer has room for the terminator alone, so the text must be emptied before
    // the copy below.
    text = {};
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

namespace diagnostics = vanterol_qorin::provider::diagnostics;

// Warnings and errors as "message name=value ...".
class LineLog final : public diagnostics::Receiver {
 public:
  LineLog(void (*log)(void*, const char*), void* context) : log_(log), context_(context) {}
  void receive(const diagnostics::Event& event) override {
    if (event.level != diagnostics::Level::Error && event.level != diagnostics::Level::Warn) return;
    std::string line = event.message();
    // Starts at 1, so field 0 is left out of the name=value part; an event with one field or none
    // logs its message alone.
    for (std::size_t i = 1; i < event.fields.size(); ++i) {
      line += ' ' + event.fields[i].name + '=' + event.fields[i].value;
    }
    // The callback would see such a line cut at the NUL, so it is dropped whole.
    if (line.find('\0') != std::string::npos) return;
    log_(context_, line.c_str());
  }

 private:
  void (*log_)(void*, const char*);
  void* context_;
};

}  // namespace

extern "C" bool vanterol_qorin_init(void) {
  try {
    return vanterol_qorin::provider::init_from_env();
  } catch (...) {
    return false;
  }
}

// A null or non-UTF-8 path gives false before the provider is called.
extern "C" bool vanterol_qorin_init_from_dir(const char* dir) {
  if (dir == nullptr) return false;
  try {
    const std::string_view bytes(dir);
    if (!vanterol_support::is_valid_utf8(bytes)) return false;
    return vanterol_qorin::provider::init_from_resource_dir(std::filesystem::path(std::string(bytes)));
  } catch (...) {
    return false;
  }
}

extern "C" void vanterol_qorin_preflight(void) {
  try {
    vanterol_qorin::provider::preflight();
  } catch (...) {
  }
}

extern "C" void vanterol_qorin_probe(void) {
  try {
    vanterol_qorin::provider::probe();
  } catch (...) {
  }
}

extern "C" char* vanterol_qorin_probe_result(void) {
  try {
    return copy_for_c(vanterol_qorin::provider::read_status());
  } catch (...) {
    return copy_for_c({});
  }
}

extern "C" void vanterol_qorin_release(void) {
  try {
    vanterol_qorin::provider::release();
  } catch (...) {
  }
}

extern "C" char* vanterol_qorin_load_failure(void) {
  try {
    return copy_for_c(vanterol_qorin::provider::load_failure());
  } catch (...) {
    return copy_for_c({});
  }
}

extern "C" void vanterol_qorin_set_log(void (*log)(void* context, const char* line), void* context) {
  try {
    // A null callback removes the receiver. Otherwise the context pointer is kept as it is, so it
    // must stay valid for as long as the receiver can be called.
    diagnostics::set_receiver(log == nullptr ? nullptr : std::make_shared<LineLog>(log, context));
  } catch (...) {
  }
}
