// Common chat collocations as words of the lexicon.
//
// People type the two words of a frequent chat pair without a space
// ("dengte" for ដឹងទេ, "knhomot" for ខ្ញុំអត់). Left to single words, the
// composer cuts such input into short pieces ("ot|deng|te"), and a cut of
// three or more pieces with a short one gets no phrase reading at all. As a
// word of its own, the pair makes the cut one piece shorter.
//
// The pairs are made by rule, from word classes of everyday chat:
// - a predicate followed by the sentence-final particle people glue to its
//   class (actions take ទេ, អី, ហើយ, សិន, ផង, ដែរ; going and staying take
//   ណា, វិញ, ហើយ, ទេ, សិន; qualities take ណាស់, ទេ, ហើយ, ដែរ);
// - a pronoun or address term followed by a negation, an auxiliary or a
//   frequent chat verb;
// - an answer, thanks, apology or greeting followed by the address term
//   people put after it (ចាសបង, អរគុណអូន);
// - a request softened to "a little" (ចាំតិច, ជួយបន្តិច);
// - calling, sending or moving followed by its direction, to the speaker or
//   away (ខលមក, ផ្ញើទៅ).
// A pair is made only when both parts are words with rows. Its spellings
// join the parts' most frequent spellings. A join is as typical as the
// product of its parts' shares of their words' top frequencies (a share one
// rounding below kPhraseMinShare counts as kPhraseMinShare); the most
// typical join is kept, and the next ones while they are at least
// kPhraseMinShare as typical, if both their spellings are at least
// kPhraseMinVariantFrequency: people vary the spelling of the common words.
// Of equally typical joins, those nearer both parts' first spellings come
// first. A row's frequency is the lower top frequency of the parts times that
// product, divided by kPhraseFrequencyDivisor, so that a word spelt the same
// way stays before the pair. A pair that is already a word keeps its own
// rows; a join that spells it otherwise is added, one of its own counting
// towards the cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

namespace vanterol_lexicon {

// Spellings of each part that joins are made of, and joins kept per pair:
// the most typical join, and the next ones while they keep kPhraseMinShare
// of its typicality and both their spellings are this frequent.
inline constexpr std::size_t kPhrasePartSpellings = 3;
inline constexpr std::size_t kPhraseSpellings = 3;
inline constexpr double kPhraseMinShare = 0.4;
inline constexpr std::uint32_t kPhraseMinVariantFrequency = 3000;
inline constexpr std::uint32_t kPhraseFrequencyDivisor = 16;

// One class of pairs: every first part followed by every second part.
struct PhraseRule {
  std::string_view name;
  std::span<const std::string_view> firsts;
  std::span<const std::string_view> seconds;
};

// The built-in rules, in the normaliser's spelling.
std::span<const PhraseRule> chat_phrase_rules();

struct ChatPhraseReport {
  struct Made {
    std::size_t pairs = 0;  // pairs that got at least one row
    std::size_t rows = 0;
    friend bool operator==(const Made&, const Made&) = default;
  };
  std::vector<Made> rules;  // per rule, in order
  std::size_t rows = 0;     // all rules together
};

// Rows for the pairs of `rules` over `word_rows` (the words' own rows, as
// select_rows gives them). A pair already made by an earlier rule is not
// made again. Language "km", ordered like select_rows' rows: by frequency,
// highest first, then by spelling and word bytes.
std::vector<vanterol_core::roman_lookup::Entry> chat_phrase_rows(
    std::span<const vanterol_core::roman_lookup::Entry> word_rows,
    std::span<const PhraseRule> rules, ChatPhraseReport* report = nullptr);

}  // namespace vanterol_lexicon
