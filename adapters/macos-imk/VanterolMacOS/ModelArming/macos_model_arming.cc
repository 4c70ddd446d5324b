#include "ModelArming/macos_model_arming.h"

#include "ModelArming/qorin_entry_points.h"

namespace vanterol_frontend {

MacosModelArming::InitFromDir MacosModelArming::linkedInitFromDir() {
  return &vanterol_qorin_init_from_dir;  // null when not linked in
}

bool MacosModelArming::armed(const platform::Platform& platform) {
  std::call_once(once_, [&] { armed_ = arm(platform); });
  return armed_;
}

bool MacosModelArming::arm(const platform::Platform& platform) {
  const auto resources = platform.bundle.resourcePath();
  if (!resources) return false;
  if (initFromDir_ == nullptr || !initFromDir_(resources->c_str())) return false;
  // Before any adapter object exists, so no warm-up reads it meanwhile.
  platform.environment.set("VANTEROL_SPAN_PROPOSALS", "model");
  return true;
}

MacosModelArming& MacosModelArming::process() {
  static MacosModelArming cell;
  return cell;
}

}  // namespace vanterol_frontend
