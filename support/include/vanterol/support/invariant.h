// Invariant violations of built-in data that passed validation.
//
// These are bugs in the shipped data, not user errors: they are thrown with a
// fixed message and a cause, and caught at the bridge to the front end.
#pragma once

#include <stdexcept>
#include <string>

namespace vanterol_support {

class InvariantViolation : public std::runtime_error {
 public:
  InvariantViolation(std::string message, std::string cause = {})
      : std::runtime_error(cause.empty() ? message : message + ": " + cause),
        message_(std::move(message)),
        cause_(std::move(cause)) {}

  // The fixed text alone, e.g. "dictionary image entry must resolve".
  const std::string& message() const { return message_; }
  // The underlying error's text, possibly empty.
  const std::string& cause() const { return cause_; }

 private:
  std::string message_;
  std::string cause_;
};

[[noreturn]] inline void throw_invariant(std::string message, std::string cause = {}) {
  throw InvariantViolation(std::move(message), std::move(cause));
}

}  // namespace vanterol_support
