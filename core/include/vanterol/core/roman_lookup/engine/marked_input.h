// Input with marks: punctuation, symbols or digits typed among the letters.
//
// Roman keys hold letters and spaces only, so a whole-input lookup of
// "knhom." can only find fuzzy matches of other words, and the mark itself
// would appear in no reading. Such an input is read in pieces instead: each
// run of letters as an input of its own, the marks between them written
// through as typed. Every reading of the whole input is a reading of each
// run, in order, with the marks in their places.
//
// A mark is any character that is neither an ASCII letter nor white space.
// An input with no mark, or with no letter (a lone "." and its punctuation
// readings), is not split. White space around a mark is written through with
// it; white space between letters stays inside its run, which the composer
// reads as it reads any spaced input.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/core/decoder/decoder_types.h"

namespace vanterol_core::roman_lookup {

struct InputPiece {
  std::string text;
  bool letters = false;  // a run of letters, read; otherwise written through
  friend bool operator==(const InputPiece&, const InputPiece&) = default;
};

// The pieces of `input`, in order, when it holds both a letter and a mark.
std::optional<std::vector<InputPiece>> split_marked_input(std::string_view input);

// The result for the whole input from one result per letter run (in order).
// Readings combine the runs' candidates, the last run varying fastest, at
// most as many as the longest list of a run. A run that found nothing is
// written through as typed, unless every run found nothing (then the result
// is EmptyResult). With `all_or_nothing` (the weighted decoder, whose results
// are judged as a whole) a failed or empty run makes the result fail as that
// run did. Each reading carries one segment per mark and the run's segments
// (or one segment for the whole run); elapsed times add up.
decoder::DecodeResult join_piece_results(std::span<const InputPiece> pieces,
                                         std::span<const decoder::DecodeResult* const> runs,
                                         bool all_or_nothing);

// The texts of the whole input from texts of each letter run, combined in
// the same order; none when a run has none.
std::vector<std::string> join_piece_texts(std::span<const InputPiece> pieces,
                                          std::span<const std::vector<std::string>> runs);

}  // namespace vanterol_core::roman_lookup
