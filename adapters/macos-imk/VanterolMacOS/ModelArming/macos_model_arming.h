// Arms the neural span proposer once per process from the bundle's resource
// directory, before the first adapter object warms up.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Platform/platform.h"

namespace vanterol_frontend {

class MacosModelArming {
 public:
  using InitFromDir = bool (*)(const char* dir);

  // The proposer's own entry point, when the engine library has one.
  static InitFromDir linkedInitFromDir();

  explicit MacosModelArming(InitFromDir initFromDir = linkedInitFromDir())
      : initFromDir_(initFromDir) {}
  MacosModelArming(const MacosModelArming&) = delete;
  MacosModelArming& operator=(const MacosModelArming&) = delete;
  // Stops the proposer's warnings coming here.
  ~MacosModelArming();

  // The first read arms; later reads give the stored result. Once armed, the
  // proposer's warnings go to the system log (category "model").
  bool armed(const platform::Platform& platform);

  // Why the armed proposer could not load its model; empty when it could, or
  // has not tried, or is not linked in.
  static std::string loadFailure();

  // The process-wide cell.
  static MacosModelArming& process();

 private:
  bool arm(const platform::Platform& platform);

  static void logWarning(void* self, const char* line);

  InitFromDir initFromDir_;
  std::once_flag once_;
  bool armed_ = false;
  std::shared_ptr<platform::Logger> log_;  // set before the proposer can warn
};

}  // namespace vanterol_frontend
