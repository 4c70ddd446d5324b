// Arbitrary bytes through the Khmer text utilities and the embedded-table
// parsers: nothing may fault, outputs stay valid UTF-8, the normaliser never
// lengthens text (without the "xhm" joiners), and the parsers keep only rows
// that meet their own rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vanterol/core/decoder/manual_character_typing.h"
#include "vanterol/core/khmer_text/khnormal.h"
#include "vanterol/session/char_relations.h"
#include "vanterol/session/nida_keymap.h"
#include "vanterol/support/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vanterol_core;
  namespace support = vanterol_support;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t scalars = support::scalar_count(support::decode_lossy(text));

  const std::string plain = khmer_text::khnormal(text, "");
  check(support::is_valid_utf8(plain) && support::scalar_count(plain) <= scalars);
  check(support::is_valid_utf8(khmer_text::khnormal(text, "xhm")));
  check(support::is_valid_utf8(khmer_text::replace_compound_vowel_seq(text, 0x17B8, 0x17BE)));

  for (const auto& e : decoder::parse_relation_entries(text)) {
    check(!e.text.empty() && !e.keys.empty());
    for (const auto& key : e.keys) {
      check(!key.empty() && decoder::normalize_roman_piece(key) == key);
    }
  }
  const std::size_t limit = size % 64;
  const auto kind = static_cast<decoder::CharacterKind>(size % 3);
  const auto list = decoder::suggest_manual_character_candidates(text, kind, limit);
  check(list.size() <= std::max<std::size_t>(limit, 32));

  for (const auto& e : vanterol_session::parse_nida_keymap(text)) {
    check(!e.output.empty() && support::is_valid_utf8(e.output) && e.level <= 2);
  }
  for (const auto& e : vanterol_session::parse_char_relations(text)) {
    check(!e.text.empty() && support::is_valid_utf8(e.text));
  }
  return 0;
}
