// Arbitrary key events through an input session on a small real engine:
// keysyms, scan codes from the macOS key-code table, modifiers from macOS
// flags, and key words of the engine tool. After every key the session must
// hold together: the segments spell the raw input (separators aside), their
// ranges follow one another, and the focus and selections point inside what exists.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "vanterol/cli/key_words.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/core/segment_refine/segment_refine.h"
#include "vanterol/macos_imk/key_mapping.h"
#include "vanterol/session/ime_session.h"
#include "vanterol/testing/quiet_engine.h"

namespace {

using vanterol_core::roman_lookup::Transliterator;
using vanterol_session::ImeSession;
using vanterol_session::NativeKeyEvent;

using vanterol_fuzz::check;

constexpr std::string_view kLexicon =
    "roman,target,frequency,freq_lang\n"
    "khnhom,\u1781\u17D2\u1789\u17BB\u17C6,900,km\n"
    "knhom,\u1781\u17D2\u1789\u17BB\u17C6,300,km\n"
    "tov,\u1791\u17C5,800,km\n"
    "sok,\u179F\u17BB\u1781,700,km\n"
    "sabay,\u179F\u1794\u17D2\u1794\u17B6\u1799,600,km\n"
    "ka,\u1780\u17B6\u179A,500,km\n"
    "k,\u1780,400,km\n"
    "nh,\u1789,100,km\n";

std::shared_ptr<const Transliterator> engine() {
  static const auto built = [] {
    vanterol_core::decoder::DecoderConfig config;  // no budget: the same answer every run
    config.mode = vanterol_core::decoder::DecoderMode::Shadow;
    auto e = Transliterator::from_csv_str_with_config(kLexicon, config);
    check(e.has_value());
    return std::make_shared<const Transliterator>(std::move(*e));
  }();
  return built;
}

// Keysyms a keyboard sends most, and some it should not.
constexpr std::uint32_t kKeysyms[] = {
    0xff0d /*Return*/, 0xff08 /*BackSpace*/, 0xff09 /*Tab*/, 0xff51 /*Left*/, 0xff53 /*Right*/,
    0xff52 /*Up*/,     0xff54 /*Down*/,      0xff1b /*Escape*/, 0x20 /*space*/, 0xff55 /*Prior*/,
    0xff56 /*Next*/,   0xffe5 /*Caps_Lock*/, 0xff50 /*Home*/,  0xff57 /*End*/,  0xffff /*Delete*/,
    0xffe1 /*Shift_L*/, 0x1780 /*a Khmer letter*/, 0x0,      0xffffffff};

std::string without_separators(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != ' ' && c != ',') kept += c;
  }
  return kept;
}

void check_session(const ImeSession& s) {
  const auto& segmented = s.segmented();
  if (segmented && !segmented->choices.empty()) {
    std::string joined;
    std::size_t at = 0;
    for (const auto& c : segmented->choices) {
      joined += c.input;
      check(c.start == at);
      check(c.end == c.start + vanterol_core::segment_refine::char_len(c.input));
      at = c.end;
    }
    // The decoders read spaces and commas as separators and give them no
    // segment, so the segments spell the raw input without them.
    check(without_separators(joined) == without_separators(s.raw()));
    check(segmented->focused < segmented->choices.size());
  }
  const auto snap = s.snapshot();
  if (snap.selected_index) check(*snap.selected_index < snap.candidates.size());
  if (snap.focused_segment_index) check(*snap.focused_segment_index < snap.segments.size());
  if (!snap.phrase_candidates.empty()) {
    check(snap.selected_phrase_index < snap.phrase_candidates.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  // Every session of the run asks the one engine, built once.
  ImeSession s = ImeSession::new_with_input_mode_and_options(
      std::make_unique<const vanterol_testing::ForwardingEngine>(engine()), {},
      vanterol_session::InputMode::Roman, 10, 2);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && bytes.front() == 'W') {
    // Key words of the engine tool, one per line.
    std::size_t start = 1;
    while (start <= bytes.size()) {
      const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
      if (auto event = vanterol_cli::key_event_for_word(bytes.substr(start, end - start))) {
        (void)s.process_native_key_event(*event);
        check_session(s);
      }
      start = end + 1;
    }
    return 0;
  }
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const std::uint8_t what = data[i], flags = data[i + 1], code = data[i + 2];
    NativeKeyEvent event;
    if (what < 0x40) {
      event.keyval = kKeysyms[what % std::size(kKeysyms)];
    } else if (what < 0xF0) {
      event.keyval = 0x20 + (what - 0x40) % 95;  // printable ASCII
    } else {
      event.keyval = (std::uint32_t{flags} << 24) | (std::uint32_t{code} << 8) | what;
    }
    // macOS modifier flags, as the front end's adapter maps them.
    event.modifiers = vanterol_macos_imk::xkb_modifiers(std::uint32_t{flags} << 16);
    if (flags & 0x80) event.modifiers |= 0x80;  // Mod5, which no Mac key sends
    event.keycode = vanterol_macos_imk::evdev_scan_code(code % 64);
    (void)s.process_native_key_event(event);
    check_session(s);
  }
  return 0;
}
