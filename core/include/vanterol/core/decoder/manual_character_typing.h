// Single Khmer characters for a short romanised piece, for typing Khmer one
// character at a time: consonants, vowels and signs, and subscript consonants,
// read from the built-in character-relation table plus a few fixed lists of
// vowel signs.
//
// Nothing in this product calls it: the engine offers it to front ends with a
// character-by-character typing mode, and the macOS front end has none. Its
// test and fuzz target hold its behaviour for such a caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_core::decoder {

enum class CharacterKind : std::uint8_t { Consonant = 0, Vowel = 1, Subscript = 2 };

struct CharacterRelationEntry {
  std::string text;
  // Lower-case ASCII letters, digits and underscores; first-seen order, no repeats.
  std::vector<std::string> keys;
  CharacterKind kind = CharacterKind::Consonant;
};

struct ManualComposeCandidate {
  std::string roman;  // the key that produced the candidate; empty for fixed signs
  std::string text;
  std::string output;  // equal to `text`; dedup and ordering read this one
  std::int32_t score = 0;
  CharacterKind kind = CharacterKind::Consonant;
};

// Suggestions for `typed`, the preferred kind's candidates first. The list
// holds at most max(limit, 32) candidates and is not cut down to `limit`; a
// zero limit or a piece with no letters or digits gives an empty list.
std::vector<ManualComposeCandidate> suggest_manual_character_candidates(std::string_view typed,
                                                                        CharacterKind preferred,
                                                                        std::size_t limit);

// ASCII letters lower-cased, ASCII digits and "_" kept, everything else
// (white space included) dropped.
std::string normalize_roman_piece(std::string_view text);

// Appends the incoming candidates whose output text is new to `result`,
// stopping once `result` holds `cap` or more.
void append_deduped_candidates(std::vector<ManualComposeCandidate>& result,
                               std::vector<ManualComposeCandidate> incoming, std::size_t cap);

// Ordering bonus of a candidate for the normalised piece.
std::int32_t rerank_context_bonus(std::string_view piece, const ManualComposeCandidate& candidate);

// The built-in relation table, parsed on first use and kept for the process.
const std::vector<CharacterRelationEntry>& relation_entries();

// Parses a "text,relation" table: the header line is skipped, unusable lines
// are left out, and every single consonant is followed by its subscript form
// unless the table lists that form itself.
std::vector<CharacterRelationEntry> parse_relation_entries(std::string_view table);

}  // namespace vanterol_core::decoder
