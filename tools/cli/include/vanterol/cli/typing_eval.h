// Typing quality: how often the engine puts the expected Khmer text first, or
// among the first five, for a typed romanisation.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "vanterol/core/roman_lookup/engine/transliterator_api.h"

namespace vanterol_cli {

struct EvalRow {
  std::string roman;
  std::string khmer;  // one reading, or several that are all right, split by "|"
  std::string row_class;  // the class the row was filed under, or empty
};

// Lines "roman<TAB>khmer", where khmer may be several readings split by "|";
// empty lines and lines beginning with "#" are skipped, except
// "# class: NAME", which files the rows after it under NAME until the next
// such line. A byte order mark at the start is skipped. The error names the
// first bad line (an empty reading, a NUL byte, a missing tab).
tl::expected<std::vector<EvalRow>, std::string> parse_eval_rows(std::string_view text);

// Where one of the row's readings first appears in a candidate list
// (compared with white space removed and Khmer spelling normalised: mark
// order, the order of two subscripts, subscript DA or TA, ឲ or ឱ), or nothing.
struct EvalOutcome {
  const EvalRow* row = nullptr;
  std::optional<std::size_t> suggest_rank;
  std::optional<std::size_t> phrase_rank;
  std::string suggest_first;  // the first `suggest` candidate, or empty
  std::string phrase_first;   // the first phrase candidate's text, or empty
};

// The counts over the rows of one class.
struct EvalClassSummary {
  std::string name;
  std::size_t rows = 0;
  std::size_t suggest_top1 = 0, suggest_top5 = 0;
  std::size_t phrase_top1 = 0, phrase_top5 = 0;
};

struct EvalSummary {
  std::size_t rows = 0;
  std::size_t suggest_top1 = 0, suggest_top5 = 0;
  std::size_t phrase_top1 = 0, phrase_top5 = 0;
  // The first five suggestions of every row (the input echoed back as typed
  // left out), and how many of them are not words of the lexicon.
  std::size_t top5_candidates = 0, top5_not_words = 0;
  // Every suggestion of every row, and how many of them are malformed Khmer.
  std::size_t candidates = 0, malformed_candidates = 0;
  std::vector<EvalOutcome> outcomes;  // one per row, in order
  // One per class that has rows, in the order the classes first appear;
  // rows without a class are in none.
  std::vector<EvalClassSummary> classes;
};

// Whether a candidate text is a word (a target) of the engine's lexicon.
using IsLexiconWord = std::function<bool(std::string_view)>;

EvalSummary evaluate(const vanterol_core::roman_lookup::TransliteratorApi& engine,
                     const IsLexiconWord& is_lexicon_word, const std::vector<EvalRow>& rows);

}  // namespace vanterol_cli
