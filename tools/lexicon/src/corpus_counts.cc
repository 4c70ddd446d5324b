/*
 * Counts which word follows which in tokenised lines, and drops pairs seen too rarely. One table
 * joins only words that stand next to each other; the other also counts a word after a line start,
 * number, unknown or other token. No pair reaches across two lines.
 */
#include "vanterol/lexicon/corpus_counts.h"

#include <string>

namespace vanterol_lexicon {
namespace {

void prune(PairCountMap& pairs, std::uint32_t min_count) {
  for (auto it = pairs.begin(); it != pairs.end();) {
    // A pair seen exactly min_count times stays.
    it = it->second < min_count ? pairs.erase(it) : std::next(it);
  }
}

}  // namespace

CorpusStats build_corpus_stats(const StringCountMap& counts,
                               std::span<const std::vector<Token>> lines,
                               std::uint32_t min_bigram_count) {
  CorpusStats stats;
  stats.word_unigrams = counts;
  stats.surface_unigrams = counts;
  for (const std::vector<Token>& line : lines) {
    const std::string* prev = nullptr;
    for (const Token& t : line) {
      if (t.kind != Token::Kind::Word) {
        prev = nullptr;
        continue;
      }
      // A token of another kind clears prev: of A B 7 C only the pair A B is counted.
      if (prev) ++stats.word_bigrams[{*prev, t.text}];
      prev = &t.text;
    }
  }
  prune(stats.word_bigrams, min_bigram_count);
  return stats;
}

NextWordCounts build_next_word_counts(std::span<const std::vector<Token>> lines,
                                      std::uint32_t min_pair_count) {
  NextWordCounts out;
  for (const std::vector<Token>& line : lines) {
    // An empty context means none: no token gives an empty text.
    std::string_view prev = kLineStart;
    for (const Token& t : line) {
      switch (t.kind) {
        case Token::Kind::Word:
          if (!prev.empty()) {
            // Grows with each pair, so it equals the sum of the context's pairs until the rare
            // ones are pruned below; it is not lowered then.
            ++out.contexts[std::string(prev)];
            ++out.pairs[{std::string(prev), t.text}];
          }
          prev = t.text;
          break;
        case Token::Kind::Number:
          prev = kNumberToken;
          break;
        case Token::Kind::Other:
          prev = kOtherToken;
          break;
        case Token::Kind::Unknown:
          prev = kUnknownToken;
          break;
        case Token::Kind::SentenceEnd:
          prev = kLineStart;
          break;
        case Token::Kind::Break:
          prev = {};
          break;
      }
    }
  }
  prune(out.pairs, min_pair_count);
  return out;
}

}  // namespace vanterol_lexicon
