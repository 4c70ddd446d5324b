/*
 * Copies values out of the C library's storage, so a later change cannot alter them, and reports
 * an unset variable as none, distinct from empty.
 */
#include "Platform/platform.h"

#include <cstdlib>

namespace vanterol_frontend::platform {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void ProcessEnvironment::set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace vanterol_frontend::platform
