/*
 * Splits Khmer text into words by finding the cheapest cover with words from a list, where a
 * frequent word costs less than a rare one. The constructor works out the costs once, and the
 * const methods only read them. Segmenter::segment sorts a line into runs by kind of character and
 * hands each Khmer run to segment_khmer, which searches over cluster boundaries. compound_parts
 * makes a similar search inside one word, but limits which parts may be used and has no fallback
 * for unknown clusters.
 */
#include "vanterol/lexicon/segmenter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_lexicon {
namespace {

// Makes the consonant after it a subscript, so that consonant belongs to the cluster already begun
// and cannot start a word.
constexpr char32_t kCoeng = U'\u17D2';

// A word may hold at most this many clusters; it bounds the search.
constexpr std::size_t kMaxClustersPerWord = 48;

// Khmer digits and punctuation lie outside these ranges, so they end a Khmer stretch and become
// tokens of their own.
bool is_khmer_text(char32_t c) { return (c >= U'\u1780' && c <= U'\u17D3') || c == U'\u17DD'; }
bool is_cluster_start(char32_t c) { return c >= U'\u1780' && c <= U'\u17B3'; }
bool is_digit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'\u17E0' && c <= U'\u17E9') ||
         (c >= U'\u17F0' && c <= U'\u17F9');
}
bool is_sentence_end(char32_t c) {
  return c == U'\u17D4' || c == U'\u17D5' || c == U'?' || c == U'!' || c == U'.' ||
         c == U'\u17DA';
}
// U+17D7 is the repetition sign ៗ: it is dropped like the joiners, so a repeated word is emitted
// once. The zero-width space is absent because, unlike these, it ends a stretch.
bool is_invisible(char32_t c) {
  return c == U'\u200C' || c == U'\u200D' || c == U'\u2060' || c == U'\uFEFF' || c == U'\u17D7';
}
// Digits are excluded although they are alphanumeric, so "abc123" gives an Other token and then a
// Number.
bool is_letter_of_other_script(char32_t c) {
  return !is_khmer_text(c) && !is_digit(c) && vanterol_support::is_alphanumeric(c);
}

// Byte offsets where a word may begin (a base letter not after a coeng),
// then the end of the text.
std::vector<std::size_t> cluster_bounds(std::string_view text) {
  // For ខ្មែរ, five characters of three bytes each, the result is 0, 12, 15: ម follows a coeng and
  // opens nothing, រ opens the second cluster. The number of clusters is therefore the size less
  // one, and zero for empty text.
  std::vector<std::size_t> bounds;
  std::size_t pos = 0;
  char32_t prev = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    char32_t c = vanterol_support::decode_one(text, pos).value_or(U'\uFFFD');
    // Forces progress when the decoder consumes nothing; the loop would not end otherwise.
    if (pos == at) ++pos;
    // Offset 0 is a bound even if the text opens with a stray sign, so the clusters cover every
    // byte.
    if (at == 0 || (is_cluster_start(c) && prev != kCoeng)) bounds.push_back(at);
    prev = c;
  }
  bounds.push_back(text.size());
  return bounds;
}

// More than a bare letter: several clusters, or one with an independent
// vowel or a vowel sign. A lone short i or u does not count: តិ, ធុ are the
// Pali endings of words such as ជាតិ, ធាតុ, not words of their own there.
bool is_substantial(std::string_view word) {
  // The end of the text is among the bounds, so more than two bounds means at least two clusters.
  if (cluster_bounds(word).size() > 2) return true;
  bool vowel = false;
  for (char32_t c : vanterol_support::to_u32(vanterol_support::decode_lossy(word))) {
    if (c == U'\u17B7' || c == U'\u17BB') continue;
    vowel = vowel || (c >= U'\u17A3' && c <= U'\u17B3') || (c >= U'\u17B6' && c <= U'\u17C8');
  }
  return vowel;
}

}  // namespace

Segmenter::Segmenter(std::span<const std::string> words,
                     const vanterol_core::roman_lookup::StringCountMap& counts)
    : words_(words.begin(), words.end()) {
  // Half a count is added for each listed word, so an uncounted one has a finite cost. With two
  // words counted 3 and 0 the total is 4, and the costs are -ln(3.5/4), about 0.13, and
  // -ln(0.5/4), about 2.08.
  double total = 0;
  for (const auto& [word, count] : counts) total += count;
  total += 0.5 * static_cast<double>(words_.size());
  double max_cost = 0;
  cost_.reserve(words_.size());
  for (const std::string& w : words_) {
    auto it = counts.find(w);
    const double count = (it == counts.end() ? 0.0 : static_cast<double>(it->second)) + 0.5;
    const double cost = -std::log(count / total);
    // The count is stored without the added half, because compound_parts compares it with its
    // min_count.
    cost_[w] = {cost, it == counts.end() ? 0 : it->second, is_substantial(w)};
    max_cost = std::max(max_cost, cost);
    max_word_bytes_ = std::max(max_word_bytes_, w.size());
  }
  // Any cluster left unknown costs more than the rarest word, so a cover by
  // words always wins over guessing.
  unknown_cost_ = max_cost + 8;
}

void Segmenter::segment_khmer(std::string_view stretch, std::vector<Token>& out) const {
  const std::vector<std::size_t> bounds = cluster_bounds(stretch);
  const std::size_t n = bounds.size() - 1;

  // best[j] is the least cost of covering the first j clusters, from[j] is where the last piece of
  // that cover starts, and known[j] tells whether that piece is a listed word. Adding logarithms
  // multiplies the words' shares, so the least sum is the likeliest sequence.
  std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> from(n + 1, 0);
  std::vector<bool> known(n + 1, false);
  best[0] = 0;
  for (std::size_t j = 1; j <= n; ++j) {
    const std::size_t lo = j > kMaxClustersPerWord ? j - kMaxClustersPerWord : 0;
    for (std::size_t i = lo; i < j; ++i) {
      if (best[i] == std::numeric_limits<double>::infinity()) continue;
      const std::size_t len = bounds[j] - bounds[i];
      if (len > max_word_bytes_) continue;
      auto it = cost_.find(stretch.substr(bounds[i], len));
      // The strict comparison keeps the smaller i on a tie, which is the longer last word.
      if (it != cost_.end() && best[i] + it->second.cost < best[j]) {
        best[j] = best[i] + it->second.cost;
        from[j] = i;
        known[j] = true;
      }
    }
    // Taking one cluster as unknown is possible at every step, so each position gets a finite cost
    // and the walk back from n reaches 0.
    if (best[j - 1] + unknown_cost_ < best[j]) {
      best[j] = best[j - 1] + unknown_cost_;
      from[j] = j - 1;
      known[j] = false;
    }
  }
  std::vector<Token> pieces;
  // The walk runs from the end, so pieces are collected last first. That is why unknown text is
  // joined at the front and the pieces are copied out in reverse.
  for (std::size_t j = n; j > 0; j = from[j]) {
    std::string text(stretch.substr(bounds[from[j]], bounds[j] - bounds[from[j]]));
    if (known[j]) {
      pieces.push_back({Token::Kind::Word, std::move(text)});
    } else if (!pieces.empty() && pieces.back().kind == Token::Kind::Unknown) {
      pieces.back().text.insert(0, text);  // one token for a whole unknown stretch
    } else {
      pieces.push_back({Token::Kind::Unknown, std::move(text)});
    }
  }
  out.insert(out.end(), std::make_move_iterator(pieces.rbegin()),
             std::make_move_iterator(pieces.rend()));
}

// Gives the cheapest split into two or more parts, or an empty vector when there is none. The
// parts are views into the caller's word and must not outlive its bytes.
std::vector<std::string_view> Segmenter::compound_parts(std::string_view word,
                                                        std::uint32_t min_count) const {
  const std::vector<std::size_t> bounds = cluster_bounds(word);
  const std::size_t n = bounds.size() - 1;
  if (n < 2) return {};
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<double> best(n + 1, kNone);
  std::vector<std::size_t> from(n + 1, 0);
  best[0] = 0;
  for (std::size_t j = 1; j <= n; ++j) {
    for (std::size_t i = j > kMaxClustersPerWord ? j - kMaxClustersPerWord : 0; i < j; ++i) {
      // Skips the span that covers the whole word, which would otherwise count as its own single
      // part.
      if (best[i] == kNone || (i == 0 && j == n)) continue;
      auto it = cost_.find(word.substr(bounds[i], bounds[j] - bounds[i]));
      if (it == cost_.end() || it->second.count < min_count || !it->second.substantial) continue;
      if (best[i] + it->second.cost < best[j]) {
        best[j] = best[i] + it->second.cost;
        from[j] = i;
      }
    }
  }
  // With no unknown fallback, one cluster that no allowed part covers leaves the end unreachable,
  // and the word is not split.
  if (best[n] == kNone) return {};
  std::vector<std::string_view> parts;
  for (std::size_t j = n; j > 0; j = from[j]) {
    parts.push_back(word.substr(bounds[from[j]], bounds[j] - bounds[from[j]]));
  }
  std::reverse(parts.begin(), parts.end());
  return parts;
}

std::vector<Token> Segmenter::segment(std::string_view line) const {
  std::string text = vanterol_support::decode_lossy(line);
  std::u32string chars = vanterol_support::to_u32(text);
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < chars.size()) {
    char32_t c = chars[i];
    if (is_khmer_text(c)) {
      std::string stretch;
      while (i < chars.size() && (is_khmer_text(chars[i]) || is_invisible(chars[i]))) {
        // Leaving these characters out keeps a joiner inside a word from hiding it from the lookup
        // in cost_.
        if (!is_invisible(chars[i])) vanterol_support::append_utf8(stretch, chars[i]);
        ++i;
      }
      if (!stretch.empty()) segment_khmer(stretch, out);
    } else if (is_digit(c)) {
      // In "1,200" the comma is kept because a digit follows it; in "5, 6" it ends the number and
      // becomes a Break.
      std::string digits;
      // Digits with the separators inside a number ("1,200", "៣.៥").
      while (i < chars.size() &&
             (is_digit(chars[i]) || ((chars[i] == U',' || chars[i] == U'.') && i + 1 < chars.size() &&
                                     is_digit(chars[i + 1]) && !digits.empty()))) {
        vanterol_support::append_utf8(digits, chars[i]);
        ++i;
      }
      out.push_back({Token::Kind::Number, std::move(digits)});
    } else if (is_letter_of_other_script(c)) {
      std::string other;
      while (i < chars.size() && is_letter_of_other_script(chars[i])) {
        vanterol_support::append_utf8(other, chars[i]);
        ++i;
      }
      out.push_back({Token::Kind::Other, std::move(other)});
    } else if (is_sentence_end(c)) {
      // A run such as "?!" gives one token.
      if (out.empty() || out.back().kind != Token::Kind::SentenceEnd) {
        out.push_back({Token::Kind::SentenceEnd, {}});
      }
      ++i;
    } else if (vanterol_support::is_white_space(c) || c == U'\u200B' || is_invisible(c)) {
      ++i;  // a phrase break or a word-break hint: the words stay neighbours
    } else {
      // Other symbols separate words, but a run of them gives one Break, and none is added
      // straight after a sentence end, which already separates.
      if (out.empty() || (out.back().kind != Token::Kind::Break &&
                          out.back().kind != Token::Kind::SentenceEnd)) {
        out.push_back({Token::Kind::Break, {}});
      }
      ++i;
    }
  }
  return out;
}

}  // namespace vanterol_lexicon
