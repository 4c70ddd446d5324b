// Everything the front end asks of the platform, handed to it as one record.
#pragma once

#include "Platform/dispatch.h"
#include "Platform/input_method.h"
#include "Platform/services.h"
#include "Platform/window.h"

namespace vanterol_frontend::platform {

struct Platform {
  InputMethodFramework& inputMethods;
  Dispatcher& dispatch;
  WindowSystem& windows;
  Bundle& bundle;
  SystemLog& log;
  Environment& environment;
  StandardError& standardError;
};

// The process environment through the C library.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
};

}  // namespace vanterol_frontend::platform
