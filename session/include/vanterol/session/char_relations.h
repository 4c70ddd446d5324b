// Khmer characters and clusters with the Latin letters that commonly romanise
// them, parsed once per process from the built-in character-relation text;
// character pick lists the Khmer texts related to a typed letter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_session {

struct CharRelationEntry {
  std::string text;
  std::vector<char32_t> relations;  // in table order, repeats kept

  friend bool operator==(const CharRelationEntry&, const CharRelationEntry&) = default;
};

// Parses a "text,relation" table. Every single consonant is followed by its
// subscript form with the same relations unless the table lists that form.
std::vector<CharRelationEntry> parse_char_relations(std::string_view text);

// The process-wide list, built on first use (from any thread) and read-only
// afterwards: `CHAR_RELATIONS->size()`.
struct CharRelationsTable {
  const std::vector<CharRelationEntry>& operator*() const;
  const std::vector<CharRelationEntry>* operator->() const { return &**this; }
};
inline constexpr CharRelationsTable CHAR_RELATIONS{};

// The text of every entry whose relations hold `letter`, in table order.
std::vector<std::string> related_texts(char32_t letter);

// Character pick for one key: the texts related to an ASCII letter (either
// case), possibly none; nothing for every other key, which pick leaves alone.
std::optional<std::vector<std::string>> char_pick_candidates(std::uint32_t keyval);

}  // namespace vanterol_session
