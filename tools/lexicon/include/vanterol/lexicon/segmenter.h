// Splits running Khmer text into dictionary words.
//
// Khmer writes no spaces between words (spaces mark phrase breaks), so each
// stretch of Khmer is cut at cluster boundaries into the sequence of words
// with the highest product of unigram probabilities. Stretches no word
// covers become unknown tokens; digits, other scripts and sentence ends
// become tokens of their own, so the statistics can name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vanterol/core/roman_lookup/dict/compiled_io.h"

namespace vanterol_lexicon {

struct Token {
  enum class Kind {
    Word,         // a dictionary word (text holds it)
    Number,       // a run of digits
    Other,        // text in another script
    Unknown,      // Khmer that no dictionary word covers
    SentenceEnd,  // ។ ៕ ? ! and the like
    Break,        // punctuation that separates without ending a sentence
  };
  Kind kind;
  std::string text;

  friend bool operator==(const Token&, const Token&) = default;
};

class Segmenter {
 public:
  // `counts` weight the words; a word without a count is rare but possible.
  Segmenter(std::span<const std::string> words,
            const vanterol_core::roman_lookup::StringCountMap& counts);

  // The tokens of one line of text, in order.
  std::vector<Token> segment(std::string_view line) const;

  // The most probable way to write a Khmer word as two or more other
  // dictionary words, each seen at least `min_count` times and more than a
  // bare letter (ក alone splits too much); empty when there is none.
  std::vector<std::string_view> compound_parts(std::string_view word,
                                               std::uint32_t min_count) const;

 private:
  struct WordInfo {
    double cost;          // -log probability
    std::uint32_t count;  // corpus count, 0 when unseen
    bool substantial;     // holds a vowel or more than one cluster
  };

  void segment_khmer(std::string_view stretch, std::vector<Token>& out) const;

  std::vector<std::string> words_;
  std::unordered_map<std::string_view, WordInfo> cost_;
  std::size_t max_word_bytes_ = 0;
  double unknown_cost_ = 0;
};

}  // namespace vanterol_lexicon
