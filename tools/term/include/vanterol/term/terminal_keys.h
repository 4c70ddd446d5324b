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
#include "vanterol/macos_imk/keys/key_table.h"

namespace vanterol_term {

using vanterol_frontend::platform::KeyEvent;

namespace keys = vanterol_macos_imk::keys;

// A character as typed on the US layout (Shift for capitals and the upper
// symbols; Control turns a letter into its control character), with extra
// modifier flags.
KeyEvent character_key(char32_t c, std::uint64_t flags = 0);
// A named key of the key table: its macOS key code and what it types.
KeyEvent named_key_event(const keys::NamedKey& key, std::uint64_t flags = 0);
// A terminal sequence no key of the table sends: a key without a key code
// or text, passed on as it is; its name shows the sequence ("^[[99z").
KeyEvent unknown_sequence_event(std::string_view sequence, std::uint64_t flags = 0);

// A key word of the key table ("k", "S-a", "space", "Return", "Home", "F5",
// "C-Home", "Cmd-c"; see `keys::parse_key_word`).
std::optional<KeyEvent> key_from_word(std::string_view word);
// A short name of a key event, for the status line: the key word of a named
// key, the sequence of an unknown one, or its characters.
std::string key_name(const KeyEvent& event);

// What the host does with terminal input besides typing.
enum class HostCommand : std::uint8_t { quit, switchField };

using TerminalInput = std::variant<KeyEvent, HostCommand>;

// Host keys: Ctrl-Q and Ctrl-C quit, Ctrl-T switches text fields, Ctrl-X
// types the next key with Command held.
inline constexpr char kQuitByte = 0x11, kInterruptByte = 0x03, kSwitchFieldByte = 0x14,
                      kCommandPrefixByte = 0x18;

// Splits raw terminal bytes into inputs. The sequences of xterm, tmux and
// the Linux console become the key table's keys: ESC [ X and ESC O X
// (arrows, Home, End, F1-F4, Shift-Tab), ESC [ N ~ (Insert, Delete, Home,
// End, Page Up and Down, F1-F12), the console's ESC [ [ A-E (F1-F5), each
// with xterm's modifiers (ESC [ 1;N X, ESC [ N;N ~) and ESC before them for
// Option; ESC O keypad keys type their characters. A complete sequence of
// no known key is passed on as `unknown_sequence_event`. Incomplete UTF-8 or escape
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
  // Decodes the escape sequence at `at` (ESC, then [ or O); none while it
  // may still go on and `flushing` is false.
  struct Sequence;
  std::optional<Sequence> sequence_at(std::size_t at, bool flushing) const;

  std::string pending_;
  Clock::time_point pending_since_{};
  bool command_next_ = false;
};

}  // namespace vanterol_term
