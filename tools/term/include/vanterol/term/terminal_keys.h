// Keys for the terminal host: key words of scripts and raw terminal bytes,
// both turned into key-down events with macOS key codes and modifier flags.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/input_method.h"

namespace vanterol_term {

using vanterol_frontend::platform::KeyEvent;

namespace mac_key {
inline constexpr std::uint16_t kReturn = 36, kTab = 48, kSpace = 49, kDelete = 51, kEscape = 53,
                               kPageUp = 116, kPageDown = 121, kLeft = 123, kRight = 124,
                               kDown = 125, kUp = 126;
}

// A printable ASCII character as typed on the US layout (Shift for capitals
// and the upper symbols), with extra modifier flags.
KeyEvent character_key(char32_t c, std::uint64_t flags = 0);
KeyEvent special_key(std::uint16_t key_code, std::uint64_t flags = 0);

// A key word: "k", "space", "Return", "BackSpace", "Tab", "Left", "Right",
// "Up", "Down", "Escape", "Prior", "Next", "1", with prefixes "S-" (Shift),
// "C-" (Control), "M-" (Option) and "Cmd-" (Command): "S-a", "Cmd-c".
std::optional<KeyEvent> key_from_word(std::string_view word);

// What the host does with terminal input besides typing.
enum class HostCommand : std::uint8_t { quit, switchField };

using TerminalInput = std::variant<KeyEvent, HostCommand>;

// Host keys: Ctrl-Q quits, Ctrl-T switches text fields, Ctrl-X types the
// next key with Command held.
inline constexpr char kQuitByte = 0x11, kSwitchFieldByte = 0x14, kCommandPrefixByte = 0x18;

// Splits raw terminal bytes into inputs. Incomplete UTF-8 or escape
// sequences at the end wait for more bytes; a lone Escape at the end of a
// read is the Escape key. A held escape sequence that meets a byte which
// cannot continue it, or that is still unfinished `kSequenceTimeout` after
// its first byte came, is delivered as the keys it holds (Escape and the
// next byte as that key with Option, then each further byte as typed).
// Time is given by the caller, so the decoder itself reads no clock.
class TerminalDecoder {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSequenceTimeout{100};

  // `now`: when the bytes arrived.
  std::vector<TerminalInput> feed(std::string_view bytes, Clock::time_point now = {});
  // When what is held is to be delivered; none when nothing is held.
  std::optional<Clock::time_point> due() const;
  // What is held, as its keys, once `now` has reached `due()`; else nothing.
  std::vector<TerminalInput> expire(Clock::time_point now);
  // What is held, as its keys, at once (an incomplete character types nothing).
  std::vector<TerminalInput> flush();

 private:
  std::vector<TerminalInput> decode(bool flushing);

  std::string pending_;
  Clock::time_point pending_since_{};
  bool command_next_ = false;
};

}  // namespace vanterol_term
