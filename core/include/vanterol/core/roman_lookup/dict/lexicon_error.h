// The error of every lexicon reader, of the dictionary image and of the text
// lexicon parsers.
#pragma once

#include <string>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace vanterol_core::roman_lookup {

class LexiconError {
 public:
  enum class Kind { Io, Parse };

  static LexiconError parse(std::string message) {
    return LexiconError(Kind::Parse, std::move(message), {});
  }
  static LexiconError io(std::error_code code) {
    return LexiconError(Kind::Io, code.message(), code);
  }

  Kind kind() const { return kind_; }
  bool is_parse() const { return kind_ == Kind::Parse; }
  // The fixed message of a parse error, or the operating system's text.
  const std::string& message() const { return message_; }
  const std::error_code& io_error() const { return code_; }

  // Displayed form: the message alone, with no prefix.
  std::string display() const { return message_; }
  // Debug form: "Parse(message)" or "Io(message)".
  std::string debug() const {
    return std::string(kind_ == Kind::Parse ? "Parse(" : "Io(") + message_ + ")";
  }

  friend bool operator==(const LexiconError& a, const LexiconError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  LexiconError(Kind kind, std::string message, std::error_code code)
      : kind_(kind), message_(std::move(message)), code_(code) {}

  Kind kind_;
  std::string message_;
  std::error_code code_;
};

template <typename T>
using LexiconResult = tl::expected<T, LexiconError>;

inline tl::unexpected<LexiconError> parse_error(std::string message) {
  return tl::unexpected(LexiconError::parse(std::move(message)));
}

}  // namespace vanterol_core::roman_lookup
