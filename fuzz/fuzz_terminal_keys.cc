// Raw terminal bytes through vanterol-term's key decoder, and any text as a
// script key word: keys or nothing, never a crash. The bytes are fed whole
// and split at every point; with time passing, whatever is held is always
// delivered, so nothing stays swallowed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "vanterol/term/terminal_keys.h"

namespace {

using vanterol_term::TerminalDecoder;
using vanterol_term::TerminalInput;

using vanterol_fuzz::check;

// Feeds the pieces a millisecond apart, then lets the sequence timeout pass.
void feed_in_pieces(std::string_view bytes, std::size_t cut) {
  TerminalDecoder decoder;
  auto now = TerminalDecoder::Clock::time_point{} + std::chrono::hours(1);
  std::vector<TerminalInput> out = decoder.feed(bytes.substr(0, cut), now);
  now += std::chrono::milliseconds(1);
  auto more = decoder.feed(bytes.substr(cut), now);
  out.insert(out.end(), more.begin(), more.end());
  if (auto due = decoder.due()) {
    (void)decoder.expire(*due);
    // Past its due time nothing is held any more.
    check(!decoder.due().has_value());
  }
  (void)decoder.flush();
  check(!decoder.due().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;  // every split point is tried: keep it quadratic in a small size
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vanterol_term::key_from_word(bytes);
  for (std::size_t cut = 0; cut <= size; ++cut) feed_in_pieces(bytes, cut);
  return 0;
}
