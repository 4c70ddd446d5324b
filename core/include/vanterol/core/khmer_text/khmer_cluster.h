// Well-formedness of Khmer text, cluster by cluster.
//
// A cluster is a base (a consonant U+1780..U+17A2 or an independent vowel
// U+17A5..U+17B3) followed by its marks, which must come in this order:
//
//   base, robat ៌?, up to two subscripts (coeng + consonant, an optional zero
//   width joiner between them), register shifter ៉/៊? (consonant bases
//   only), zero width non-joiner?, one dependent vowel?, one sign of
//   ំ ់ ៍ ៏ ័ ៑ ៝?, kakabat ៎?, one final sign ះ/ៈ?
//
// This is the order the Khmer normaliser (khnormal.h) produces, so a word is
// checked as stored, and a misordered word that the normaliser repairs
// passes once normalised. On top of the order: a second subscript is a
// sonorant (រ យ វ ល ម ណ ន) other than the first, after a first that is not
// រ, យ or ល; ំ goes with no vowel, ុ or ា; ៍ with no vowel, ិ or ុ; ់ ័ ៑ ៝
// with no vowel; ៏ only in ក៏ and ដ៏. Text outside clusters (digits,
// punctuation, spaces, other scripts) is not checked, but a Khmer mark
// there has no base and is a fault, as are the deprecated U+17A3, U+17A4,
// U+17B4, U+17B5 and U+17D3 and bytes that are not UTF-8.
//
// Pure functions; nothing is allocated beyond the decoding of one character
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vanterol_core::khmer_text {

enum class KhmerFault : std::uint8_t {
  InvalidUtf8,
  DeprecatedCharacter,
  MarkWithoutBase,       // a combining mark, coeng or shifter that no base carries
  CoengWithoutConsonant, // a coeng at the end, or before a vowel, a sign or another coeng
  MarkBeforeSubscript,   // a vowel, shifter or sign typed before a subscript
  MisorderedSubscripts,  // a second subscript that cannot follow the first, or a third
  MisplacedShifter,      // two shifters, or one on an independent vowel
  DoubledVowel,          // two dependent vowels in one cluster
  VowelAfterSign,        // a dependent vowel after ំ, ់ or another sign
  DoubledSign,           // two signs of one slot (ំំ, ់់, ំ់, ះៈ)
  SignWithWrongVowel,    // ំ after a vowel other than ុ/ា, ់ on a vowel, ...
  MisusedAhsda,          // ៏ anywhere but in ក៏ and ដ៏
  MarksOutOfOrder,       // any other mark out of its slot (robat late, a stray joiner)
};

struct KhmerClusterFault {
  KhmerFault kind;
  std::size_t offset;  // byte offset of the character that breaks the grammar
};

// The first fault of `text`, or nothing when every cluster is well formed.
// Empty text is well formed.
std::optional<KhmerClusterFault> find_khmer_cluster_fault(std::string_view text);

inline bool is_well_formed_khmer(std::string_view text) {
  return !find_khmer_cluster_fault(text).has_value();
}

// A short lower-case description of the fault, for reports ("doubled vowel").
std::string_view khmer_fault_name(KhmerFault kind);

}  // namespace vanterol_core::khmer_text
