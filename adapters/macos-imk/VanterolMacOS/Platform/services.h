// Process services: the main bundle, the system log, the environment and the
// standard error stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vanterol_frontend::platform {

class Bundle {
 public:
  virtual ~Bundle() = default;
  virtual std::optional<std::string> bundleIdentifier() const = 0;
  virtual std::optional<std::string> resourcePath() const = 0;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool isDefaultEnabled() const = 0;
  // A message at the default level; its arguments are public.
  virtual void logDefault(std::string_view message) = 0;
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual std::shared_ptr<Logger> logger(std::string_view subsystem, std::string_view category) = 0;
};

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // Replaces any value the variable had.
  virtual void set(const std::string& name, const std::string& value) = 0;
};

class StandardError {
 public:
  virtual ~StandardError() = default;
  virtual void write(std::string_view text) = 0;
};

}  // namespace vanterol_frontend::platform
