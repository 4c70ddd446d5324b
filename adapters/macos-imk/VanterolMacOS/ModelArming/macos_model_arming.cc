#include "ModelArming/macos_model_arming.h"

#include <cstdlib>

#include "ModelArming/qorin_entry_points.h"

namespace vanterol_frontend {

MacosModelArming::InitFromDir MacosModelArming::linkedInitFromDir() {
  return &vanterol_qorin_init_from_dir;  // null when not linked in
}

MacosModelArming::~MacosModelArming() {
  if (log_ && vanterol_qorin_set_log != nullptr) vanterol_qorin_set_log(nullptr, nullptr);
}

bool MacosModelArming::armed(const platform::Platform& platform) {
  std::call_once(once_, [&] { armed_ = arm(platform); });
  return armed_;
}

bool MacosModelArming::arm(const platform::Platform& platform) {
  const auto resources = platform.bundle.resourcePath();
  if (!resources) return false;
  if (initFromDir_ == nullptr || !initFromDir_(resources->c_str())) return false;
  // The model loads later, off the main thread: what goes wrong then is
  // told here, for the proposer linked in (not a stand-in's).
  if (initFromDir_ == linkedInitFromDir() && vanterol_qorin_set_log != nullptr) {
    log_ = platform.log.logger(platform.bundle.bundleIdentifier().value_or(""), "model");
    vanterol_qorin_set_log(&MacosModelArming::logWarning, this);
  }
  // Before any adapter object exists, so no warm-up reads it meanwhile.
  platform.environment.set("VANTEROL_SPAN_PROPOSALS", "model");
  return true;
}

void MacosModelArming::logWarning(void* self, const char* line) {
  const auto& log = static_cast<MacosModelArming*>(self)->log_;
  if (log && log->isDefaultEnabled()) log->logDefault(line);
}

std::string MacosModelArming::loadFailure() {
  if (vanterol_qorin_load_failure == nullptr) return {};
  char* text = vanterol_qorin_load_failure();
  if (text == nullptr) return {};
  std::string out(text);
  std::free(text);
  return out;
}

MacosModelArming& MacosModelArming::process() {
  static auto* cell = new MacosModelArming;  // never destroyed: refinements may warn at exit
  return *cell;
}

}  // namespace vanterol_frontend
