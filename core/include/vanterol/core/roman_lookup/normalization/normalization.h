// Normalised romanised keys and their spelling variants.
//
// A romanised key is the Latin writing of a Khmer word. Every lookup compares
// keys in their normalised (lower-cased) form; the search variants cover the
// common ways one word is spelt differently (doubled letters, aspirated and
// plain consonants, vowel digraphs, final-sound endings, swapped letter pairs)
// and the word's bare consonant frame, prefixed with "sk:".
//
// All functions are pure. The tables hold lower-case ASCII only, so every
// match falls on character boundaries and works byte-wise on UTF-8.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_core::roman_lookup::normalization {

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// Row order is part of each table's meaning: later rows see earlier output.
inline constexpr std::array<Replacement, 16> kConsonantReplacements{{
    {"chh", "c"},
    {"ddh", "d"},
    {"tth", "t"},
    {"kiet", "git"},
    {"kit", "git"},
    {"kh", "k"},
    {"gh", "g"},
    {"ng", "n"},
    {"nh", "n"},
    {"th", "t"},
    {"tt", "t"},
    {"dd", "d"},
    {"ph", "p"},
    {"bh", "b"},
    {"jh", "j"},
    {"ch", "c"},
}};

inline constexpr std::array<Replacement, 12> kVowelReplacements{{
    {"aeu", "e"},
    {"ae", "e"},
    {"ea", "e"},
    {"ei", "e"},
    {"ie", "i"},
    {"oe", "e"},
    {"eu", "e"},
    {"ue", "e"},
    {"ou", "o"},
    {"ov", "o"},
    {"aw", "o"},
    {"av", "ao"},
}};

// Letter pairs that users mix up; each swap is applied to one occurrence at a time.
inline constexpr std::array<Replacement, 8> kCollisionSwaps{{
    {"ch", "j"},
    {"j", "ch"},
    {"bb", "p"},
    {"p", "bb"},
    {"tt", "t"},
    {"t", "tt"},
    {"ue", "eu"},
    {"eu", "ue"},
}};

// Writings of one final sound, tested in this order (longest first); the first
// that ends a key is replaced by "aoh".
inline constexpr std::array<std::string_view, 9> kFinalAliasEndings{
    "aors", "aor", "aos", "aoh", "ors", "or", "os", "oh", "rs",
};

inline constexpr std::string_view kSkeletonPrefix = "sk:";

// The seen set of a variant list under construction. Variant lists hold a
// dozen short texts, so a flat scan beats hashing and short texts stay in
// their inline buffers.
class VariantSet {
 public:
  bool contains(std::string_view text) const;
  // Adds `text`; false when it was already present.
  bool insert(std::string_view text);

 private:
  std::vector<std::string> items_;
};

// Lower-cases every character on its own by its full mapping (no final-sigma
// rule; U+0130 becomes "i" + U+0307). Nothing is trimmed or removed. Bytes
// that are not UTF-8 pass through unchanged.
std::string normalize(std::string_view text);

// Applies each row in order, replacing every non-overlapping occurrence left
// to right; a row never rescans its own output. Rows with an empty `from`
// change nothing.
std::string apply_replacements(std::string_view text, std::span<const Replacement> table);

// Replaces the first matching ending of kFinalAliasEndings with "aoh".
std::string normalize_final_aliases(std::string_view text);

// Consonant table applied, then vowels (a e i o u y) dropped and runs of one
// character merged, also across dropped vowels ("kak" gives "k").
std::string consonant_skeleton(std::string_view text);

// Every text formed by applying one collision swap to one occurrence in
// `text` (overlapping occurrences count), in table and position order,
// without repeats and without `text` itself.
std::vector<std::string> collision_variants(std::string_view text);

// Appends `candidate` to `list` unless it is empty or already in `seen`.
void push_variant(std::vector<std::string>& list, VariantSet& seen, std::string_view candidate);

// The ordered search variants of a romanised key: the normalised key first,
// then its spelling variants and "sk:" skeletons. Empty for an empty key.
std::vector<std::string> roman_search_variants(std::string_view text);

// Character bigrams in order, repeats kept; a text of one or two characters
// is its own single gram, the empty text has none.
std::vector<std::string> char_ngrams(std::string_view text);

}  // namespace vanterol_core::roman_lookup::normalization
