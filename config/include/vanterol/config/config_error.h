// The one error of the configuration store: an input/output failure, a
// configuration text that cannot be read, or one that cannot be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vanterol_config {

// 1-based place in a configuration text.
struct TextPosition {
  std::uint32_t line = 1;
  std::uint32_t column = 1;

  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

class ConfigError {
 public:
  enum class Kind : std::uint8_t { Io, Parse, Serialize };

  // An operating-system failure; the text is the system's own message.
  static ConfigError io(std::error_code code) {
    return ConfigError(Kind::Io, code.message(), code);
  }
  static ConfigError io(std::error_code code, std::string text) {
    return ConfigError(Kind::Io, std::move(text), code);
  }
  // The text already names the position (reader errors say where they arose).
  static ConfigError parse(std::string text, TextPosition where) {
    ConfigError e(Kind::Parse, std::move(text), {});
    e.position_ = where;
    return e;
  }
  static ConfigError serialize(std::string text) {
    return ConfigError(Kind::Serialize, std::move(text), {});
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The system error of an Io failure; empty for the other kinds.
  std::error_code io_code() const { return code_; }
  // Where a Parse failure arose; nothing for the other kinds.
  std::optional<TextPosition> position() const { return position_; }

 private:
  ConfigError(Kind kind, std::string text, std::error_code code)
      : kind_(kind), text_(std::move(text)), code_(code) {}

  Kind kind_;
  std::string text_;
  std::error_code code_;
  std::optional<TextPosition> position_;
};

}  // namespace vanterol_config
