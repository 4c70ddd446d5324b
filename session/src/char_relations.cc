/*
 * Turns a comma-separated table of texts and related letters into entries, and looks up which
 * texts belong to a typed letter. Parsing takes two passes: the first reads the lines, the second
 * adds a subscript form after each lone consonant that has no row for it. The table is built when
 * CHAR_RELATIONS is first dereferenced and only read afterwards. Lookups scan it from start to
 * end, so their results keep table order.
 */
#include "vanterol/session/char_relations.h"

#include <algorithm>
#include <unordered_set>

#include "table_text.h"
#include "vanterol/core/khmer_text/character_relation_text.h"
#include "vanterol/support/utf8.h"

namespace vanterol_session {

namespace {

using table_text::trim_ascii;

constexpr char32_t kCoeng = 0x17D2;

// Splits at the first comma only, since the list after it has commas of its own: "ក,[k, g]" gives
// the text "ក" with k and g.
std::optional<CharRelationEntry> parse_relation_line(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view text = line.substr(0, comma);
  if (text.empty() || !vanterol_support::is_valid_utf8(text)) return std::nullopt;

  std::string_view list = trim_ascii(line.substr(comma + 1));
  while (list.starts_with('[')) list.remove_prefix(1);
  while (list.ends_with(']')) list.remove_suffix(1);

  CharRelationEntry entry{std::string(text), {}};
  std::size_t start = 0;
  while (true) {
    const std::size_t next = list.find(',', start);
    const std::string_view piece = trim_ascii(
        list.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    std::size_t pos = 0;
    // Only the first scalar of a piece is kept, so a piece "kh" would add just k.
    if (auto c = vanterol_support::decode_one(piece, pos)) entry.relations.push_back(*c);
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return entry;
}

// The one consonant U+1780..U+17A2 that makes up `text`, if it is one.
std::optional<char32_t> single_consonant(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<char32_t> c = vanterol_support::decode_one(text, pos);
  if (!c || pos != text.size() || *c < 0x1780 || *c > 0x17A2) return std::nullopt;
  return c;
}

}  // namespace

std::vector<CharRelationEntry> parse_char_relations(std::string_view text) {
  std::vector<CharRelationEntry> parsed;
  table_text::for_each_data_line(text, [&](std::string_view line) {
    line = trim_ascii(line);
    if (line.empty()) return;
    if (auto entry = parse_relation_line(line)) parsed.push_back(std::move(*entry));
  });

  std::unordered_set<std::string> texts;
  // Every text is collected before the entries are moved out, so a subscript row of the table wins
  // over a derived one even when it stands later than its consonant.
  for (const CharRelationEntry& e : parsed) texts.insert(e.text);
  std::vector<CharRelationEntry> out;
  out.reserve(parsed.size() * 2);
  for (CharRelationEntry& e : parsed) {
    std::optional<CharRelationEntry> subscript;
    if (auto consonant = single_consonant(e.text)) {
      std::string sub;
      vanterol_support::append_utf8(sub, kCoeng);
      vanterol_support::append_utf8(sub, *consonant);
      // The relations are copied, not moved, because e still needs them when it goes into the
      // result below. U+1780 gives U+17D2 U+1780 with the same letters.
      if (!texts.contains(sub)) subscript = CharRelationEntry{std::move(sub), e.relations};
    }
    out.push_back(std::move(e));
    if (subscript) out.push_back(std::move(*subscript));
  }
  return out;
}

const std::vector<CharRelationEntry>& CharRelationsTable::operator*() const {
  // Built once per process; the language makes concurrent first use safe.
  static const std::vector<CharRelationEntry> table =
      parse_char_relations(vanterol_core::khmer_text::character_relation_text());
  return table;
}

std::vector<std::string> related_texts(char32_t letter) {
  std::vector<std::string> out;
  for (const CharRelationEntry& e : *CHAR_RELATIONS) {
    if (std::find(e.relations.begin(), e.relations.end(), letter) != e.relations.end()) {
      out.push_back(e.text);
    }
  }
  return out;
}

// No value means the key is not a letter at all; a letter without relations gives an empty list
// instead.
std::optional<std::vector<std::string>> char_pick_candidates(std::uint32_t keyval) {
  if (keyval >= 'A' && keyval <= 'Z') keyval += 'a' - 'A';
  if (keyval < 'a' || keyval > 'z') return std::nullopt;
  return related_texts(static_cast<char32_t>(keyval));
}

}  // namespace vanterol_session
