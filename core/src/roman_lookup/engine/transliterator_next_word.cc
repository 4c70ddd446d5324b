// Next-word and starter suggestions, the token before a cursor, and
// suggestions that put the user's lexicon packs first.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "roman_lookup/lexicon/text_chars.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_lookup.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {
namespace {

// The upper limit for next words, starters and merged pack lists alike; suggest() has its own
// limit in the configuration.
constexpr std::size_t kMaxSuggestions = 15;
// Ranked context words that may fill up a short follower list.
constexpr std::size_t kRankedContextsConsidered = 128;

// Tokens that name contexts in the statistics but are never words to offer.
constexpr std::array<std::string_view, 4> kSpecialTokens = {"<s>", "<num>", "<oth>", "<unk>"};

bool is_special_token(std::string_view word) {
  return std::find(kSpecialTokens.begin(), kSpecialTokens.end(), word) != kSpecialTokens.end();
}

// A word missing from the history counts as zero, so it sorts behind words the user has picked.
std::uint64_t history_count(const HistoryMap& history, std::string_view word) {
  const auto found = history.find(std::string(word));
  return found == history.end() ? 0 : found->second;
}

// A text split into characters: offsets[i] is where character i begins and
// offsets.back() is the text's size. Bytes that begin no valid sequence are
// characters of their own (U+FFFD in `chars`), so nothing here fails.
struct CharText {
  // A view, not a copy: the text must outlive this object and the slices taken from it.
  std::string_view text;
  // Holds one entry more than `chars`. For "a" followed by a three-byte Khmer letter it is 0, 1,
  // 4, so slice(1, 2) is bytes 1 to 3.
  std::vector<std::size_t> offsets;
  std::vector<char32_t> chars;

  explicit CharText(std::string_view s) : text(s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      offsets.push_back(pos);
      std::size_t next = pos;
      // Decoding works on a copy of the position, so a failed attempt leaves `pos` at the bad byte
      // and the step of one is counted from there.
      if (auto c = vanterol_support::decode_one(s, next)) {
        chars.push_back(*c);
        pos = next;
      } else {
        chars.push_back(U'\uFFFD');
        pos += 1;
      }
    }
    offsets.push_back(s.size());
  }
  std::size_t size() const { return chars.size(); }
  // Takes character positions with from <= to <= size(); `to` may equal size() because of the
  // closing offset.
  std::string_view slice(std::size_t from, std::size_t to) const {
    return text.substr(offsets[from], offsets[to] - offsets[from]);
  }
};

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// The statistics' name for what the context text ends in.
std::string context_token(std::string_view context) {
  const std::string_view trimmed = vanterol_support::trim_white_space(context);
  // The sentence-start markers are let through first; by their first character they would end up
  // as "<oth>".
  if (trimmed == "<s>" || trimmed == "<s> <s>") return std::string(trimmed);
  if (trimmed.empty()) return "<oth>";
  std::size_t pos = 0;
  const char32_t first = vanterol_support::decode_one(trimmed, pos).value_or(U'\uFFFD');
  // The range is the Khmer digits. They are tested before the general Khmer check, which would
  // otherwise return the number itself as the context.
  if (is_ascii_digit(first) || (first >= 0x17E0 && first <= 0x17E9)) return "<num>";
  if (vanterol_support::is_khmer_or_symbol(first)) return std::string(trimmed);
  return "<oth>";
}

// The three numbers are compared in the order they stand here, each one deciding just the ties of
// the one before.
struct NextWordCandidate {
  std::uint32_t pair_count = 0;
  std::uint64_t history_count = 0;
  std::uint32_t context_count = 0;
};

}  // namespace

// Offers the words that follow the context in the statistics, then fills up with frequent context
// words. An unknown context still gets the latter.
std::vector<std::string> Transliterator::next_word_suggestions(std::string_view context,
                                                               bool suppress,
                                                               const HistoryMap& history) const {
  if (suppress) return {};
  const NextWordStats& stats = data_->next_word_stats;
  const std::string token = context_token(context);

  std::vector<std::string> order;
  std::unordered_map<std::string, NextWordCandidate> candidates;
  // The map holds the numbers and `order` the words. A word recorded twice gets the newer numbers
  // but stays listed once.
  const auto record = [&](const std::string& word, NextWordCandidate numbers) {
    auto [it, inserted] = candidates.insert_or_assign(word, numbers);
    if (inserted) order.push_back(word);
  };
  if (const auto found = stats.followers.find(token); found != stats.followers.end()) {
    for (const auto& [word, pair_count] : found->second) {
      const auto context_count = stats.context_counts.find(word);
      record(word, {pair_count, history_count(history, word),
                    context_count == stats.context_counts.end() ? 0 : context_count->second});
    }
  }
  const std::size_t ranked = std::min(stats.ranked_contexts.size(), kRankedContextsConsidered);
  for (std::size_t i = 0; i < ranked; ++i) {
    const auto& [word, count] = stats.ranked_contexts[i];
    // Followers are skipped, or their pair count would be overwritten with 0. The fill-in words
    // carry that 0, so one with a history of 50 still sorts behind a follower with a pair count of
    // 1.
    if (!candidates.contains(word)) record(word, {0, history_count(history, word), count});
  }

  // The statistics' own tokens are contexts, not words: drop them before the cut.
  std::erase_if(order, [](const std::string& word) { return is_special_token(word); });
  // Ends with a comparison by bytes, so that the order does not depend on how the maps are
  // iterated.
  std::sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    const NextWordCandidate& x = candidates.at(a);
    const NextWordCandidate& y = candidates.at(b);
    if (x.pair_count != y.pair_count) return x.pair_count > y.pair_count;
    if (x.history_count != y.history_count) return x.history_count > y.history_count;
    if (x.context_count != y.context_count) return x.context_count > y.context_count;
    return a < b;
  });
  if (order.size() > kMaxSuggestions) order.resize(kMaxSuggestions);
  return order;
}

// Finds the longest ending of the text that the statistics know as a context, for text written
// without spaces between words. Empty text has no such ending.
std::optional<std::string> Transliterator::infer_next_word_context_suffix(
    std::string_view text) const {
  const NextWordStats& stats = data_->next_word_stats;
  const std::size_t longest = data_->max_next_word_context_chars;
  if (stats.followers.empty() || longest == 0) return std::nullopt;
  const CharText chars(text);
  const std::size_t n = chars.size();
  // Lengths are in characters: with 10 characters and a longest context of 4, the starts tried are
  // 6, 7, 8 and 9.
  const std::size_t m = std::min(n, longest);
  // From the longest candidate suffix to the shortest.
  for (std::size_t start = n - m; start < n; ++start) {
    if (!vanterol_support::is_khmer_or_symbol(chars.chars[start])) continue;
    const std::string_view suffix = chars.slice(start, n);
    if (stats.followers.find(suffix) != stats.followers.end()) return std::string(suffix);
  }
  return std::nullopt;
}

std::vector<std::string> Transliterator::starter_suggestions(const HistoryMap& history) const {
  std::vector<std::string> letters;
  for (const StarterLetter& row : starter_letters()) {
    // The table may list a letter in several rows; its first row sets its place.
    if (std::find(letters.begin(), letters.end(), row.khmer) == letters.end()) {
      letters.emplace_back(row.khmer);
    }
  }
  // The sort is stable, so letters with equal counts keep the table's order, and an empty history
  // gives that order unchanged.
  std::stable_sort(letters.begin(), letters.end(), [&](const std::string& a, const std::string& b) {
    return history_count(history, a) > history_count(history, b);
  });
  if (letters.size() > kMaxSuggestions) letters.resize(kMaxSuggestions);
  return letters;
}

bool Transliterator::is_roman_letter(char32_t c) { return is_ascii_letter(c) || c == U'_'; }

// The range from '!' to '*' takes in the ten ASCII signs 0x21 to 0x2A. Letters, the underscore and
// the full stop are left out, as token_bounds_in treats them separately.
bool Transliterator::is_keycap_token_char(char32_t c) {
  return is_ascii_digit(c) || (c >= U'!' && c <= U'*') || c == U'@' || c == U'^' || c == U'~' ||
         c == U'=';
}

namespace {

// Finds the token that ends at the cursor, in characters and not bytes. In "ab cd" with the cursor
// at 5 it is {3, 5}. A cursor past the end is clamped, and one at the start gives {0, 0}.
Transliterator::TokenBounds token_bounds_in(const CharText& chars, std::size_t cursor,
                                            bool skip_one) {
  const std::size_t end = std::min(cursor, chars.size());
  if (end == 0) return {0, 0};
  // With `skip_one` the character just before the cursor is not examined but stays in the range:
  // "ab " with the cursor at 3 gives {0, 3}. With a single character before the cursor there is
  // nothing behind it to look at, so that one is examined.
  const std::size_t probe = skip_one && end >= 2 ? end - 2 : end - 1;
  const char32_t c = chars.chars[probe];
  // Goes left while the characters are of the same class as the first. Letters and digits are
  // different classes, so "ab12" with the cursor at 4 gives {2, 4}.
  const auto extend = [&](bool (*accepts)(char32_t)) {
    std::size_t start = probe;
    while (start > 0 && accepts(chars.chars[start - 1])) --start;
    return Transliterator::TokenBounds{start, end};
  };
  // A full stop is a token by itself and is not extended, even after another one.
  if (c == U'.') return {probe, end};
  if (Transliterator::is_roman_letter(c)) return extend(&Transliterator::is_roman_letter);
  if (Transliterator::is_keycap_token_char(c)) {
    return extend(&Transliterator::is_keycap_token_char);
  }
  // An empty range at the cursor: apply_suggestion then inserts the text and replaces nothing.
  return {end, end};
}

}  // namespace

Transliterator::TokenBounds Transliterator::token_bounds(std::string_view text, std::size_t cursor,
                                                         bool skip_one) {
  return token_bounds_in(CharText(text), cursor, skip_one);
}

Transliterator::AppliedSuggestion Transliterator::apply_suggestion(std::string_view text,
                                                                   std::size_t cursor,
                                                                   std::string_view suggestion,
                                                                   bool skip_one) {
  const CharText chars(text);
  const TokenBounds bounds = token_bounds_in(chars, cursor, skip_one);
  // The token range already ends at the cursor (the skipped character
  // included), so the tail starts there whether or not one was skipped.
  AppliedSuggestion applied;
  applied.text.append(chars.slice(0, bounds.start));
  applied.text.append(suggestion);
  // The new cursor is counted in characters like the bounds. Replacing "cd" in "ab cd" with a
  // suggestion of three characters puts it at 3 + 3 = 6.
  applied.cursor = bounds.start + text_chars::count(suggestion);
  applied.text.append(chars.slice(bounds.end, chars.size()));
  return applied;
}

// Collects the values stored under the input's key, pack by pack in the order given, each value
// once. One trailing space is ignored, and an empty key matches nothing.
std::vector<std::string> Transliterator::lexicon_pack_exact_matches(
    std::string_view input, std::span<const vanterol_config::LexiconPack> packs) {
  if (!input.empty() && input.back() == ' ') input.remove_suffix(1);
  const std::string key = vanterol_config::normalize_pack_key(input);
  if (key.empty()) return {};
  std::vector<std::string> matches;
  // The views point at the strings in the packs, which do not move, and not at those in `matches`,
  // which may move as it grows.
  std::unordered_set<std::string_view> seen;
  for (const vanterol_config::LexiconPack& pack : packs) {
    const auto found = pack.entries.find(key);
    if (found == pack.entries.end()) continue;
    for (const std::string& value : found->second) {
      if (seen.insert(value).second) matches.push_back(value);
    }
  }
  return matches;
}

// Puts the pack matches before `base`, drops repeated texts, and cuts the list to kMaxSuggestions.
std::vector<std::string> Transliterator::merge_lexicon_packs(
    std::string_view input, const HistoryMap& history,
    std::span<const vanterol_config::LexiconPack> packs, std::span<const std::string> base) {
  const std::vector<std::string> matches = lexicon_pack_exact_matches(input, packs);

  // The first pack that holds each match under any of its keys.
  constexpr std::size_t kNoPack = std::numeric_limits<std::size_t>::max();
  // The keys are views into `matches`, which is not changed after this.
  std::unordered_map<std::string_view, std::size_t> first_pack;
  for (const std::string& text : matches) first_pack.emplace(text, kNoPack);
  std::size_t unplaced = first_pack.size();
  for (std::size_t i = 0; i < packs.size() && unplaced > 0; ++i) {
    // A match ranks by the earliest pack that has it anywhere. If pack 2 holds it under the typed
    // key and pack 0 under another key, it ranks with pack 0.
    for (const auto& [key, values] : packs[i].entries) {
      for (const std::string& value : values) {
        const auto found = first_pack.find(value);
        // The test lets the earliest pack win, and it counts each match down once even when the
        // value appears under several keys. At zero the outer loop can stop.
        if (found != first_pack.end() && found->second == kNoPack) {
          found->second = i;
          --unplaced;
        }
      }
    }
  }
  struct Ranked {
    std::size_t pack;
    std::uint64_t history;
    const std::string* text;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(matches.size());
  for (const std::string& text : matches) {
    ranked.push_back({first_pack.at(text), history_count(history, text), &text});
  }
  // Pack order comes before the user's history, which decides within one pack; the texts are
  // distinct, so the last comparison settles the rest.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& x, const Ranked& y) {
    if (x.pack != y.pack) return x.pack < y.pack;
    if (x.history != y.history) return x.history > y.history;
    return *x.text < *y.text;
  });
  std::vector<std::string> merged;
  merged.reserve(std::min(matches.size() + base.size(), kMaxSuggestions));
  for (const Ranked& r : ranked) merged.push_back(*r.text);

  // Holds the pack matches from the start, so a base text that a pack already gave is not listed a
  // second time.
  std::unordered_set<std::string> seen(merged.begin(), merged.end());
  for (const std::string& text : base) {
    if (merged.size() >= kMaxSuggestions) break;
    if (seen.insert(text).second) merged.push_back(text);
  }
  // The loop above limits just what `base` adds; the pack matches alone can be more than 15.
  if (merged.size() > kMaxSuggestions) merged.resize(kMaxSuggestions);
  return merged;
}

// Since pack matches come first, they can push the last entries of the normal suggestions off the
// list.
std::vector<std::string> Transliterator::suggest_with_lexicon_packs(
    std::string_view input, const HistoryMap& history,
    std::span<const vanterol_config::LexiconPack> packs) const {
  const std::vector<std::string> base = suggest(input, history);
  return merge_lexicon_packs(input, history, packs, base);
}

}  // namespace vanterol_core::roman_lookup
