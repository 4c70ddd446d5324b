// Reading an input with marks among its letters in pieces.
#include "vanterol/core/roman_lookup/engine/marked_input.h"

#include <gtest/gtest.h>

namespace vanterol_core::roman_lookup {
namespace {

using decoder::DecodeCandidate;
using decoder::DecodeFailure;
using decoder::DecodeResult;
using decoder::DecodeSegment;
using Pieces = std::vector<InputPiece>;

// A piece's flag is true for a letter run and false for marks. Inputs with only letters and
// spaces, only marks, or nothing at all give nullopt, not a list of one piece.
TEST(MarkedInput, SplitsOnlyInputsWithALetterAndAMark) {
  const struct {
    const char* input;
    std::optional<Pieces> pieces;
  } cases[] = {
      {"knhom.", Pieces{{"knhom", true}, {".", false}}},
      {"tov.phsar", Pieces{{"tov", true}, {".", false}, {"phsar", true}}},
      {".?knhom", Pieces{{".?", false}, {"knhom", true}}},
      {"abc1", Pieces{{"abc", true}, {"1", false}}},
      {"ab\xff", Pieces{{"ab", true}, {"\xff", false}}},  // a stray byte counts as a mark
      // Spaces between letters stay in the run; spaces at a mark go with it.
      {"sok sabay, tov", Pieces{{"sok sabay", true}, {", ", false}, {"tov", true}}},
      {"bong \u17D4", Pieces{{"bong", true}, {" \u17D4", false}}},
      {"khnhom sok", std::nullopt},
      {"knhom", std::nullopt},
      {".", std::nullopt},
      {"1.?", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(split_marked_input(c.input), c.pieces);
  }
}

// The scores and the verified flag are the same for every reading, so a different value on a
// joined reading can only come from the joining.
DecodeCandidate reading(std::string text, std::vector<DecodeSegment> segments = {}) {
  DecodeCandidate c;
  c.text = std::move(text);
  c.segments = std::move(segments);
  c.confidence_bps = 9000;
  c.similarity_bps = 8000;
  c.lexicon_verified = true;
  return c;
}

DecodeResult result(std::vector<DecodeCandidate> candidates) {
  DecodeResult r;
  r.candidates = std::move(candidates);
  r.decoder = "legacy";
  r.elapsed_micros = 5;
  return r;
}

std::vector<std::string> texts(const DecodeResult& r) { return r.visible_strings(); }

TEST(MarkedInput, ReadingsCombineTheRunsWithTheMarksInPlace) {
  const Pieces pieces = *split_marked_input("ab.cd?");
  const DecodeResult first = result({reading("A", {{"a", "X", 10000}, {"b", "Y", 9000}}),
                                     reading("A2")});
  const DecodeResult second = result({reading("C"), reading("C2"), reading("C3")});
  // One result per letter run, in order; the marks "." and "?" have pieces but no entry here, so
  // four pieces go with two results.
  const DecodeResult* runs[] = {&first, &second};
  const DecodeResult joined = join_piece_results(pieces, runs, false);
  ASSERT_FALSE(joined.failure);
  // The last run varies fastest, as many readings as the longest list holds.
  EXPECT_EQ(texts(joined), (std::vector<std::string>{"A.C?", "A.C2?", "A.C3?"}));
  // The two runs took 5 each, and a join reports their sum.
  EXPECT_EQ(joined.elapsed_micros, 10u);
  const DecodeCandidate& top = joined.candidates.front();
  // "A" brings its own two segments. "C" came without any, so the whole run "cd" becomes one
  // segment at 10000, and each mark maps to itself at 10000.
  EXPECT_EQ(top.segments, (std::vector<DecodeSegment>{{"a", "X", 10000},
                                                      {"b", "Y", 9000},
                                                      {".", ".", 10000},
                                                      {"cd", "C", 10000},
                                                      {"?", "?", 10000}}));
  // Both runs carry these same scores, and the marks between them must neither lower the scores
  // nor clear the verified flag.
  EXPECT_EQ(top.confidence_bps, 9000);
  EXPECT_EQ(top.similarity_bps, 8000);
  EXPECT_TRUE(top.lexicon_verified);
}

TEST(MarkedInput, ARunWithoutReadingsIsWrittenThroughUnlessAllOrNothing) {
  const Pieces pieces = *split_marked_input("xq.tov");
  const DecodeResult none = result({});
  const DecodeResult tov = result({reading("T")});
  const DecodeResult* runs[] = {&none, &tov};
  const DecodeResult joined = join_piece_results(pieces, runs, false);
  EXPECT_EQ(texts(joined), (std::vector<std::string>{"xq.T"}));
  // "T" is verified, but "xq" stands as typed, so the reading as a whole is not.
  EXPECT_FALSE(joined.candidates.front().lexicon_verified);

  // With the last argument true, one run without readings fails the whole join, even though "tov"
  // has one.
  EXPECT_EQ(join_piece_results(pieces, runs, true).failure, DecodeFailure::empty_result());
  DecodeResult timed_out = result({reading("T")});
  // The result keeps its candidate "T", so the join must look at the failure itself, and pass it
  // on, instead of only checking for an empty list.
  timed_out.failure = DecodeFailure::timeout();
  const DecodeResult* slow[] = {&tov, &timed_out};
  EXPECT_EQ(join_piece_results(pieces, slow, true).failure, DecodeFailure::timeout());
  const DecodeResult* empty[] = {&none, &none};
  // Writing runs through needs at least one run with a reading; otherwise the join would merely
  // repeat the input.
  EXPECT_EQ(join_piece_results(pieces, empty, false).failure, DecodeFailure::empty_result());
}

TEST(MarkedInput, TextsOfEveryRunOrNone) {
  const Pieces pieces = *split_marked_input("ab.cd");
  const std::vector<std::vector<std::string>> both = {{"A", "A2"}, {"C"}};
  EXPECT_EQ(join_piece_texts(pieces, both), (std::vector<std::string>{"A.C", "A2.C"}));
  // Unlike the lenient join of results above, an empty list here empties the answer: "cd" is not
  // written through.
  const std::vector<std::vector<std::string>> one = {{"A"}, {}};
  EXPECT_TRUE(join_piece_texts(pieces, one).empty());
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
