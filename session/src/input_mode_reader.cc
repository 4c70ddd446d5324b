/*
 * Turns a JSON text into an InputMode, accepting either a bare name such as "Nida" or an object of
 * the form {"Nida": null}. One cursor, pos_, moves forward through the text: the first character
 * that is not a space picks the form, both forms read the name the same way, and nothing but
 * spaces may follow. Failures come back as message strings rather than exceptions, and the first
 * one met ends the read. The JSON library is used just to decode single strings and numbers.
 */
#include "vanterol/session/input_mode_reader.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace vanterol_session {
namespace {

// Names are matched exactly, case included, and the order here is the order in which the
// unknown-variant message lists them.
constexpr std::array<std::pair<std::string_view, InputMode>, 3> kVariants{{
    {"Roman", InputMode::Roman},
    {"Nida", InputMode::Nida},
    {"CharPick", InputMode::CharPick},
}};

using Result = tl::expected<InputMode, std::string>;

// Holds a view, not a copy, so the text must outlive the reader; the results own their strings.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result read() {
    skip_space();
    if (at_end()) return fail("EOF while parsing a value");
    // invalid() looks at the current character, so the end-of-text test above has to come first.
    Result mode = peek() == '"' ? bare_variant() : peek() == '{' ? map_variant()
                                                                 : fail(invalid("enum InputMode"));
    if (!mode) return mode;
    skip_space();
    if (!at_end()) return fail("trailing characters");
    return mode;
  }

 private:
  static Result fail(std::string message) { return tl::unexpected(std::move(message)); }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  // "invalid type: <what is here>, expected <expected>", or the syntax error
  // when what is here is no value at all.
  std::string invalid(std::string_view expected) const {
    const std::string_view rest = text_.substr(pos_);
    std::string met;
    if (rest.starts_with("null")) {
      met = "null";
    } else if (rest.starts_with("true")) {
      met = "boolean `true`";
    } else if (rest.starts_with("false")) {
      met = "boolean `false`";
    } else if (rest.front() == '[') {
      met = "sequence";
    } else if (rest.front() == '{') {
      met = "map";
    } else if (rest.front() == '"') {
      // The scan runs on a copy because this method is const and must leave pos_ where it is. A
      // broken string reports its own syntax error instead of a type mismatch.
      Reader copy = *this;
      auto text = copy.string_token();
      if (!text) return text.error();
      met = "string \"" + *text + "\"";
    } else if (rest.front() == '-' || (rest.front() >= '0' && rest.front() <= '9')) {
      // Takes the longest run of number characters and lets the parser judge it: "1.5e3" is a
      // float, while "1-2" is taken whole and ends as "invalid number".
      std::size_t n = 0;
      while (n < rest.size() && std::string_view("0123456789+-.eE").find(rest[n]) !=
                                    std::string_view::npos) {
        ++n;
      }
      const nlohmann::json number = nlohmann::json::parse(rest.substr(0, n), nullptr, false);
      if (number.is_number_integer()) {
        met = "integer `" + number.dump() + "`";
      } else if (number.is_number_float()) {
        met = "floating point `" + std::string(rest.substr(0, n)) + "`";
      } else {
        return "invalid number";
      }
    } else {
      return "expected value";
    }
    return "invalid type: " + met + ", expected " + std::string(expected);
  }

  // A JSON string at the current position, unescaped.
  tl::expected<std::string, std::string> string_token() {
    // A backslash skips two characters, so an escaped quote does not end the string. In "a\"b" the
    // scan goes 1, 2, 4, 5 and stops at the last quote; a backslash at the very end pushes end
    // past the text and gives the EOF error.
    std::size_t end = pos_ + 1;
    while (end < text_.size() && text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    if (end >= text_.size()) return tl::unexpected(std::string("EOF while parsing a string"));
    // With the last argument false, a bad escape yields a discarded value instead of throwing, and
    // the is_string test catches it. pos_ moves only on success.
    const nlohmann::json value =
        nlohmann::json::parse(text_.substr(pos_, end - pos_ + 1), nullptr, false);
    if (!value.is_string()) return tl::unexpected(std::string("invalid string"));
    pos_ = end + 1;
    return value.get<std::string>();
  }

  Result variant_named() {
    auto name = string_token();
    if (!name) return fail(std::move(name.error()));
    for (const auto& [variant, mode] : kVariants) {
      if (variant == *name) return mode;
    }
    std::string message = "unknown variant `" + *name + "`, expected one of ";
    for (std::size_t i = 0; i < kVariants.size(); ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(kVariants[i].first) + "`";
    }
    return fail(std::move(message));
  }

  Result bare_variant() { return variant_named(); }

  Result map_variant() {
    ++pos_;  // {
    skip_space();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != '"') return fail(invalid("variant identifier"));
    Result mode = variant_named();
    if (!mode) return mode;
    skip_space();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail("expected `:`");
    ++pos_;
    skip_space();
    if (at_end()) return fail("EOF while parsing a value");
    // A unit variant carries nothing.
    if (!text_.substr(pos_).starts_with("null")) return fail(invalid("unit"));
    pos_ += 4;
    skip_space();
    if (at_end()) return fail("EOF while parsing an object");
    // A comma fails here too, so a second key is refused even if it repeats the first.
    if (peek() != '}') return fail("expected a map with a single key");
    ++pos_;
    return mode;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

tl::expected<InputMode, std::string> read_input_mode(std::string_view json) {
  return Reader(json).read();
}

}  // namespace vanterol_session
