#include "vanterol/term/terminal_keys.h"

#include <array>
#include <utility>

#include "vanterol/support/utf8.h"

namespace vanterol_term {

namespace flag = vanterol_frontend::platform::modifier_flag;
using vanterol_frontend::platform::EventType;

namespace {

struct UsKey {
  std::uint16_t code;
  char base;  // the unshifted character of the key
};

// US-layout virtual key codes of the printable characters.
std::optional<UsKey> us_key(char c) {
  static constexpr std::array<std::pair<char, std::uint16_t>, 48> kCodes{{
      {'a', 0},   {'s', 1},   {'d', 2},   {'f', 3},   {'h', 4},   {'g', 5},   {'z', 6},
      {'x', 7},   {'c', 8},   {'v', 9},   {'b', 11},  {'q', 12},  {'w', 13},  {'e', 14},
      {'r', 15},  {'y', 16},  {'t', 17},  {'1', 18},  {'2', 19},  {'3', 20},  {'4', 21},
      {'6', 22},  {'5', 23},  {'=', 24},  {'9', 25},  {'7', 26},  {'-', 27},  {'8', 28},
      {'0', 29},  {']', 30},  {'o', 31},  {'u', 32},  {'[', 33},  {'i', 34},  {'p', 35},
      {'l', 37},  {'j', 38},  {'\'', 39}, {'k', 40},  {';', 41},  {'\\', 42}, {',', 43},
      {'/', 44},  {'n', 45},  {'m', 46},  {'.', 47},  {' ', 49},  {'`', 50},
  }};
  static constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
  static constexpr std::string_view kUnshifted = "`1234567890-=[]\\;',./";
  char base = c;
  if (c >= 'A' && c <= 'Z') base = static_cast<char>(c - 'A' + 'a');
  if (auto at = kShifted.find(c); at != std::string_view::npos) base = kUnshifted[at];
  for (const auto& [ch, code] : kCodes) {
    if (ch == base) return UsKey{code, base};
  }
  return std::nullopt;
}

bool is_shifted(char c) {
  return (c >= 'A' && c <= 'Z') || std::string_view("~!@#$%^&*()_+{}|:\"<>?").find(c) !=
                                        std::string_view::npos;
}

}  // namespace

KeyEvent character_key(char32_t c, std::uint64_t flags) {
  KeyEvent e;
  e.type = EventType::keyDown;
  std::string text;
  vanterol_support::append_utf8(text, c);
  e.characters = text;
  e.charactersIgnoringModifiers = text;
  if (c < 0x80) {
    const char ch = static_cast<char>(c);
    if (auto key = us_key(ch)) {
      e.keyCode = key->code;
      e.charactersIgnoringModifiers = std::string(1, key->base);
    }
    if (is_shifted(ch)) flags |= flag::shift;
    const char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    if ((flags & flag::control) != 0 && lower >= 'a' && lower <= 'z') {
      e.characters = std::string(1, static_cast<char>(lower - 'a' + 1));
    }
  }
  e.modifierFlags = flags;
  return e;
}

KeyEvent special_key(std::uint16_t key_code, std::uint64_t flags) {
  KeyEvent e;
  e.type = EventType::keyDown;
  e.keyCode = key_code;
  e.modifierFlags = flags;
  switch (key_code) {
    case mac_key::kReturn: e.characters = "\r"; break;
    case mac_key::kTab: e.characters = "\t"; break;
    case mac_key::kSpace: e.characters = " "; break;
    case mac_key::kDelete: e.characters = "\x7f"; break;
    case mac_key::kEscape: e.characters = "\x1b"; break;
    default: e.characters = std::string(); break;
  }
  e.charactersIgnoringModifiers = e.characters;
  return e;
}

std::optional<KeyEvent> key_from_word(std::string_view word) {
  std::uint64_t flags = 0;
  for (;;) {
    if (word.size() > 2 && word.substr(0, 2) == "S-") {
      flags |= flag::shift;
    } else if (word.size() > 2 && word.substr(0, 2) == "C-") {
      flags |= flag::control;
    } else if (word.size() > 2 && word.substr(0, 2) == "M-") {
      flags |= flag::option;
    } else if (word.size() > 4 && word.substr(0, 4) == "Cmd-") {
      flags |= flag::command;
      word.remove_prefix(2);
    } else {
      break;
    }
    word.remove_prefix(2);
  }
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 14> kNamed{{
      {"space", mac_key::kSpace},       {"Return", mac_key::kReturn},
      {"BackSpace", mac_key::kDelete},  {"Tab", mac_key::kTab},
      {"Left", mac_key::kLeft},         {"Right", mac_key::kRight},
      {"Up", mac_key::kUp},             {"Down", mac_key::kDown},
      {"Escape", mac_key::kEscape},     {"Prior", mac_key::kPageUp},
      {"Next", mac_key::kPageDown},     {"Page_Up", mac_key::kPageUp},
      {"Page_Down", mac_key::kPageDown}, {"Enter", mac_key::kReturn},
  }};
  for (const auto& [name, code] : kNamed) {
    if (word == name) return special_key(code, flags);
  }
  std::size_t pos = 0;
  const auto c = vanterol_support::decode_one(word, pos);
  if (!c || pos != word.size() || *c < 0x21 || *c == 0x7F) return std::nullopt;
  char32_t ch = *c;
  if ((flags & flag::shift) != 0 && ch >= 'a' && ch <= 'z') ch = ch - 'a' + 'A';
  return character_key(ch, flags);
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
        emit(special_key(mac_key::kEscape));
        ++i;
        continue;
      }
      const char kind = s[i + 1];
      if (kind == '[' || kind == 'O') {
        // CSI: parameter bytes, then intermediate bytes, then a final byte.
        // SS3: a final byte at once.
        std::size_t j = i + 2;
        bool intermediate = false;
        bool complete = false;
        while (j < s.size()) {
          const auto c = static_cast<unsigned char>(s[j]);
          if (c >= 0x40 && c <= 0x7E) {
            complete = true;
            break;
          }
          if (kind == 'O') break;
          if (c >= 0x20 && c <= 0x2F) {
            intermediate = true;
          } else if (!(c >= 0x30 && c <= 0x3F) || intermediate) {
            break;
          }
          ++j;
        }
        if (!complete && j >= s.size() && !flushing) break;  // wait for the rest
        if (!complete) {
          // Not a sequence after all: the keys it holds, as typed; the byte
          // that ended it is read afresh.
          emit(character_key(static_cast<unsigned char>(kind), flag::option));
          for (std::size_t k = i + 2; k < j; ++k) emit(character_key(static_cast<unsigned char>(s[k])));
          i = j;
          continue;
        }
        const std::string params = s.substr(i + 2, j - i - 2);
        const char final_byte = s[j];
        i = j + 1;
        std::uint64_t flags = 0;
        if (auto semi = params.find(';'); semi != std::string::npos) {
          const int m = std::atoi(params.c_str() + semi + 1) - 1;
          if (m & 1) flags |= flag::shift;
          if (m & 2) flags |= flag::option;
          if (m & 4) flags |= flag::control;
        }
        std::optional<std::uint16_t> code;
        switch (final_byte) {
          case 'A': code = mac_key::kUp; break;
          case 'B': code = mac_key::kDown; break;
          case 'C': code = mac_key::kRight; break;
          case 'D': code = mac_key::kLeft; break;
          case 'Z': code = mac_key::kTab; flags |= flag::shift; break;
          case '~':
            if (params.rfind("5", 0) == 0) code = mac_key::kPageUp;
            if (params.rfind("6", 0) == 0) code = mac_key::kPageDown;
            if (params.rfind("3", 0) == 0) code = mac_key::kDelete;
            break;
          default: break;
        }
        if (code) emit(special_key(*code, flags));
        continue;  // unknown sequences are dropped
      }
      // Escape then a key: that key with Option (the terminal's Meta).
      ++i;
      const auto next = static_cast<unsigned char>(s[i]);
      if (next >= 0x20 && next < 0x7F) {
        emit(character_key(next, flag::option));
        ++i;
      } else {
        emit(special_key(mac_key::kEscape));
      }
      continue;
    }
    if (b == kQuitByte) {
      out.emplace_back(HostCommand::quit);
      ++i;
    } else if (b == kSwitchFieldByte) {
      out.emplace_back(HostCommand::switchField);
      ++i;
    } else if (b == kCommandPrefixByte) {
      command_next_ = true;
      ++i;
    } else if (b == 0x0D || b == 0x0A) {
      emit(special_key(mac_key::kReturn));
      ++i;
    } else if (b == 0x09) {
      emit(special_key(mac_key::kTab));
      ++i;
    } else if (b == 0x7F || b == 0x08) {
      emit(special_key(mac_key::kDelete));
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
