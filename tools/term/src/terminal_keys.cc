#include "vanterol/term/terminal_keys.h"

#include <utility>

#include "vanterol/support/utf8.h"

namespace vanterol_term {

namespace flag = vanterol_frontend::platform::modifier_flag;
using vanterol_frontend::platform::EventType;

namespace {

std::uint64_t flags_of(const keys::KeyModifiers& m) {
  return (m.shift ? flag::shift : 0) | (m.control ? flag::control : 0) |
         (m.option ? flag::option : 0) | (m.command ? flag::command : 0);
}

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Control 4, Meta 8 (Alt
// and Meta both are Option here).
std::uint64_t xterm_modifiers(unsigned parameter) {
  if (parameter < 2) return 0;
  const unsigned bits = parameter - 1;
  return ((bits & 1) ? flag::shift : 0) | ((bits & (2 | 8)) ? flag::option : 0) |
         ((bits & 4) ? flag::control : 0);
}

// The numbers of a CSI sequence's parameters ("1;5"); none when they hold
// anything else (private markers, intermediate bytes). An empty one is 0.
std::optional<std::vector<unsigned>> parameters(std::string_view text) {
  std::vector<unsigned> out{0};
  for (const char c : text) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9' && out.back() < 10000) {
      out.back() = out.back() * 10 + static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The keypad in application mode (ESC O X): the characters it types.
std::optional<char> keypad_character(char final_byte) {
  static constexpr std::string_view kFinals = "jklmnopqrstuvwxyX";
  static constexpr std::string_view kCharacters = "*+,-./0123456789=";
  const auto at = kFinals.find(final_byte);
  if (at == std::string_view::npos) return std::nullopt;
  return kCharacters[at];
}

// A control byte shown as ^X, so that a sequence can be named.
std::string shown_sequence(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20) {
      out += '^';
      out += static_cast<char>(b + 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

KeyEvent character_key(char32_t c, std::uint64_t flags) {
  if (c == ' ') return named_key_event(*keys::named_key("space"), flags);
  KeyEvent e;
  e.type = EventType::keyDown;
  std::string text;
  vanterol_support::append_utf8(text, c);
  e.characters = text;
  e.charactersIgnoringModifiers = text;
  if (c < 0x80) {
    const char ch = static_cast<char>(c);
    if (auto key = keys::us_key(ch)) {
      e.keyCode = key->mac_keycode;
      e.charactersIgnoringModifiers = std::string(1, key->base);
      if (key->needs_shift) flags |= flag::shift;
    }
    const char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((flags & flag::control) != 0 && lower >= 'a' && lower <= 'z') {
      e.characters = std::string(1, static_cast<char>(lower - 'a' + 1));
    }
  }
  e.modifierFlags = flags;
  return e;
}

KeyEvent named_key_event(const keys::NamedKey& key, std::uint64_t flags) {
  KeyEvent e;
  e.type = EventType::keyDown;
  e.keyCode = key.mac_keycode;
  e.modifierFlags = flags;
  e.characters = std::string(key.characters);
  e.charactersIgnoringModifiers = e.characters;
  return e;
}

KeyEvent unknown_sequence_event(std::string_view sequence, std::uint64_t flags) {
  KeyEvent e;
  e.type = EventType::keyDown;
  e.keyCode = keys::kNoMacKeyCode;
  e.modifierFlags = flags;
  e.characters = std::string();
  e.charactersIgnoringModifiers = shown_sequence(sequence);
  return e;
}

std::optional<KeyEvent> key_from_word(std::string_view word) {
  const auto key = keys::parse_key_word(word);
  if (!key) return std::nullopt;
  const std::uint64_t flags = flags_of(key->modifiers);
  if (key->named != nullptr) return named_key_event(*key->named, flags);
  return character_key(key->character, flags);
}

std::string key_name(const KeyEvent& event) {
  if (const auto* key = keys::named_key_for_mac(event.keyCode)) return std::string(key->word);
  if (event.keyCode == keys::kNoMacKeyCode) return event.charactersIgnoringModifiers.value_or("");
  return event.charactersIgnoringModifiers.value_or(event.characters.value_or(""));
}

struct TerminalDecoder::Sequence {
  std::size_t end = 0;  // where decoding goes on
  std::vector<KeyEvent> keys;
  bool complete = true;  // false: the bytes of what was no sequence, as typed
};

std::optional<TerminalDecoder::Sequence> TerminalDecoder::sequence_at(std::size_t at,
                                                                      bool flushing) const {
  const std::string& s = pending_;
  const char kind = s[at + 1];
  // CSI: parameter bytes, then intermediate bytes, then a final byte; the
  // console's ESC [ [ takes one byte more. SS3: a final byte at once.
  const bool console = kind == '[' && at + 2 < s.size() && s[at + 2] == '[';
  std::size_t j = at + (console ? 3 : 2);
  bool intermediate = false;
  bool complete = false;
  while (j < s.size()) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x40 && c <= 0x7E) {
      complete = true;
      break;
    }
    if (kind == 'O' || console) break;
    if (c >= 0x20 && c <= 0x2F) {
      intermediate = true;
    } else if (!(c >= 0x30 && c <= 0x3F) || intermediate) {
      break;
    }
    ++j;
  }
  if (!complete && j >= s.size() && !flushing) return std::nullopt;  // wait for the rest
  Sequence out;
  if (!complete) {
    // Not a sequence after all: the keys it holds, as typed; the byte that
    // ended it is read afresh.
    out.keys.push_back(character_key(static_cast<unsigned char>(kind), flag::option));
    for (std::size_t k = at + 2; k < j; ++k) {
      out.keys.push_back(character_key(static_cast<unsigned char>(s[k])));
    }
    out.end = j;
    out.complete = false;
    return out;
  }
  out.end = j + 1;
  const std::string_view whole = std::string_view(s).substr(at, out.end - at);
  const char final_byte = s[j];
  const keys::NamedKey* key = nullptr;
  std::uint64_t flags = 0;
  if (console) {
    key = keys::named_key_for_console(final_byte);
  } else if (kind == 'O') {
    key = final_byte == 'M' ? keys::named_key("Return") : keys::named_key_for_csi(final_byte);
    if (key == nullptr) {
      if (const auto c = keypad_character(final_byte)) {
        out.keys.push_back(character_key(static_cast<unsigned char>(*c)));
        return out;
      }
    }
  } else if (const auto numbers = parameters(whole.substr(2, whole.size() - 3))) {
    if (numbers->size() > 1) flags = xterm_modifiers((*numbers)[1]);
    key = final_byte == '~' ? keys::named_key_for_tilde((*numbers)[0])
                            : keys::named_key_for_csi(final_byte);
    if (key != nullptr && key->word == "Tab") flags |= flag::shift;  // ESC [ Z
  }
  out.keys.push_back(key != nullptr ? named_key_event(*key, flags)
                                    : unknown_sequence_event(whole, flags));
  return out;
}

std::vector<TerminalInput> TerminalDecoder::feed(std::string_view bytes, Clock::time_point now) {
  const bool was_holding = !pending_.empty();
  pending_.append(bytes);
  const std::size_t before = pending_.size();
  std::vector<TerminalInput> out = decode(/*flushing=*/false);
  // A sequence that was held and is still held (nothing was taken from the
  // front) keeps its first byte's time.
  if (!was_holding || pending_.size() != before) pending_since_ = now;
  return out;
}

std::optional<TerminalDecoder::Clock::time_point> TerminalDecoder::due() const {
  if (pending_.empty()) return std::nullopt;
  return pending_since_ + kSequenceTimeout;
}

std::vector<TerminalInput> TerminalDecoder::expire(Clock::time_point now) {
  const auto when = due();
  if (!when || now < *when) return {};
  return flush();
}

std::vector<TerminalInput> TerminalDecoder::flush() { return decode(/*flushing=*/true); }

std::vector<TerminalInput> TerminalDecoder::decode(bool flushing) {
  std::vector<TerminalInput> out;
  auto emit = [&](KeyEvent e) {
    if (command_next_) {
      e.modifierFlags |= flag::command;
      command_next_ = false;
    }
    out.emplace_back(std::move(e));
  };
  std::size_t i = 0;
  const std::string& s = pending_;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1B) {
      if (i + 1 == s.size()) {
        emit(named_key_event(*keys::named_key("Escape")));
        ++i;
        continue;
      }
      const char kind = s[i + 1];
      // ESC before a sequence: its key with Option (Alt-arrow in some terminals).
      const bool meta = kind == 0x1B && i + 2 < s.size() && (s[i + 2] == '[' || s[i + 2] == 'O');
      if (kind == '[' || kind == 'O' || meta) {
        const auto sequence = sequence_at(meta ? i + 1 : i, flushing);
        if (!sequence) break;  // wait for the rest
        if (meta && !sequence->complete) emit(named_key_event(*keys::named_key("Escape")));
        for (KeyEvent key : sequence->keys) {
          if (meta && sequence->complete) key.modifierFlags |= flag::option;
          emit(std::move(key));
        }
        i = sequence->end;
        continue;
      }
      // Escape then a key: that key with Option (the terminal's Meta).
      ++i;
      const auto next = static_cast<unsigned char>(s[i]);
      if (next >= 0x20 && next < 0x7F) {
        emit(character_key(next, flag::option));
        ++i;
      } else {
        emit(named_key_event(*keys::named_key("Escape")));
      }
      continue;
    }
    if (b == kQuitByte || b == kInterruptByte) {
      out.emplace_back(HostCommand::quit);
      ++i;
    } else if (b == kSwitchFieldByte) {
      out.emplace_back(HostCommand::switchField);
      ++i;
    } else if (b == kCommandPrefixByte) {
      command_next_ = true;
      ++i;
    } else if (b == 0x0D || b == 0x0A) {
      emit(named_key_event(*keys::named_key("Return")));
      ++i;
    } else if (b == 0x09) {
      emit(named_key_event(*keys::named_key("Tab")));
      ++i;
    } else if (b == 0x7F || b == 0x08) {
      emit(named_key_event(*keys::named_key("BackSpace")));
      ++i;
    } else if (b >= 0x01 && b <= 0x1A) {
      emit(character_key(static_cast<char32_t>('a' + b - 1), flag::control));
      ++i;
    } else if (b < 0x20) {
      ++i;  // other control bytes type nothing
    } else if (b < 0x80) {
      emit(character_key(b));
      ++i;
    } else {
      std::size_t pos = i;
      if (auto c = vanterol_support::decode_one(s, pos)) {
        emit(character_key(*c));
        i = pos;
      } else {
        // Perhaps the rest of the character is still on its way.
        const std::size_t lead_len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (lead_len > 1 && s.size() - i < lead_len && !flushing) break;
        ++i;  // an invalid byte types nothing
      }
    }
  }
  pending_.erase(0, i);
  return out;
}

}  // namespace vanterol_term
