// The romaniser's spelling tables (data in romanisation_tables.cc).
//
// Every cell is a list of spellings in order of preference, written as
// space-separated words; "_" is the empty spelling and ":N" sets a cost
// (default: the word's position). Costs add up over a word, and the cheapest
// combinations become the word's spellings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_lexicon::detail {

// The two consonant series: a-series letters take the "a" value of a vowel,
// o-series letters the "o" value.
enum class Series : std::uint8_t { A, O };

struct Option {
  std::string text;
  int cost = 0;
  // Writes a presyllable by its consonant alone, which no pronunciation
  // shows (knot for កំណត់).
  bool bare = false;
};
using Options = std::vector<Option>;

// Puts the cheapest options first, keeping the order of equal costs.
void sort_by_cost(Options& options);

// Parses a table cell such as "kh k:3" or "r _:1".
Options parse_options(std::string_view cell);

// Adds every option of `slot` to every partial spelling and keeps the
// `width` cheapest distinct results. Stable: among equal costs the better
// partial stays first, so the later slots vary before the earlier ones.
Options extend(const Options& partials, const Options& slot, std::size_t width);

struct ConsonantRow {
  char32_t letter;
  Series series;
  bool sonorant;        // a sonorant subscript leaves the cluster's series to the base
  const char* onset;    // as the first sound of a syllable
  const char* final_;   // as the last sound of a syllable
};

// Spellings of a vowel sign (or sign group, e.g. "ុំ", "េះ") by series and by
// whether a final consonant follows. A null closed cell repeats the open one.
struct VowelRow {
  const char* signs;
  const char* a_open;
  const char* a_closed;
  const char* o_open;
  const char* o_closed;
};

// A vowel whose sound changes before particular finals (e.g. "ែ" before "រ").
struct VowelBeforeFinalRow {
  const char* signs;    // "" is the inherent vowel
  const char* finals;   // the final letters this row applies to
  const char* a;
  const char* o;
};

// The inherent vowel of a syllable without a written vowel.
struct InherentRow {
  const char* a_medial_open;  // open syllable before another syllable
  const char* a_last_open;    // open syllable that ends the word
  const char* a_closed;
  const char* o_medial_open;
  const char* o_last_open;
  const char* o_closed;
  const char* after_subscript;  // open, medial, onset from a subscript (either series)
};

struct IndependentVowelRow {
  char32_t letter;
  const char* spellings;
};

// Onset clusters whose sound is not the sum of their letters (e.g. "ហ្វ" f).
// `letters` are the base and subscripts without the coeng sign.
struct ClusterRow {
  const char* letters;
  const char* onset;
};

// Words whose pronunciation the rules cannot derive.
struct WordRow {
  const char* word;
  const char* spellings;
};

// Short forms of frequent words that chat writes by their consonants
// ("bg" for បង), with their costs; null for other words.
const char* find_abbreviations(std::string_view word);

const ConsonantRow* find_consonant(char32_t c);
const VowelRow* find_vowel(std::string_view signs);
const VowelBeforeFinalRow* find_vowel_before_final(std::string_view signs, char32_t final_letter);
const InherentRow& inherent_vowel();
const IndependentVowelRow* find_independent_vowel(char32_t c);
const ClusterRow* find_cluster(std::string_view letters);
const WordRow* find_word(std::string_view word);

}  // namespace vanterol_lexicon::detail
