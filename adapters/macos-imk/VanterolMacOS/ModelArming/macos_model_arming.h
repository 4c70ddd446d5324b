// Arms the neural span proposer once per process from the bundle's resource
// directory, before the first adapter object warms up.
#pragma once

#include <mutex>

#include "Platform/platform.h"

namespace vanterol_frontend {

class MacosModelArming {
 public:
  using InitFromDir = bool (*)(const char* dir);

  // The proposer's own entry point, when the engine library has one.
  static InitFromDir linkedInitFromDir();

  explicit MacosModelArming(InitFromDir initFromDir = linkedInitFromDir())
      : initFromDir_(initFromDir) {}

  // The first read arms; later reads give the stored result.
  bool armed(const platform::Platform& platform);

  // The process-wide cell.
  static MacosModelArming& process();

 private:
  bool arm(const platform::Platform& platform);

  InitFromDir initFromDir_;
  std::once_flag once_;
  bool armed_ = false;
};

}  // namespace vanterol_frontend
