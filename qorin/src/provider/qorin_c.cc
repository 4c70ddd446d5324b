#include "vanterol/qorin/provider/qorin_c.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vanterol/qorin/provider/arming.h"
#include "vanterol/qorin/provider/status_text.h"
#include "vanterol/support/utf8.h"

namespace {

char* copy_for_c(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) text = {};
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) {
    // Never null: fall back to an empty text, still the caller's to free.
    out = static_cast<char*>(std::malloc(1));
    if (out == nullptr) std::abort();
    text = {};
  }
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace

extern "C" bool vanterol_qorin_init(void) {
  try {
    return vanterol_qorin::provider::init_from_env();
  } catch (...) {
    return false;
  }
}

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
