/*
 * Lets input that mixes Latin letters with digits, punctuation or other marks be looked up run by
 * run. split_marked_input cuts such input into alternating pieces, letter runs and what stands
 * between them. The caller decodes each letter run by itself, and join_piece_results or
 * join_piece_texts puts the answers back between the untouched pieces. Both joins pair the runs
 * with the letter pieces by position, so the runs must be passed in the order of the pieces.
 * Nothing is kept between calls.
 */
#include "vanterol/core/roman_lookup/engine/marked_input.h"

#include <algorithm>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

using decoder::DecodeCandidate;
using decoder::DecodeFailure;
using decoder::DecodeResult;
using decoder::DecodeSegment;

namespace {

// Letter means ASCII a-z and A-Z alone. White space is Space, and everything else is Mark, digits,
// underscores and Khmer characters included.
enum class CharClass { Letter, Space, Mark };

// Byte offsets into the input, with `end` exclusive. The `end` of one character is the `begin` of
// the next.
struct ClassifiedChar {
  std::size_t begin = 0;
  std::size_t end = 0;
  CharClass kind = CharClass::Mark;
};

// The class of the character at `pos`, which moves past it.
ClassifiedChar classify_next(std::string_view input, std::size_t& pos) {
  const std::size_t at = pos;
  const auto c = vanterol_support::decode_one(input, pos);
  if (!c) pos = at + 1;  // a stray byte is written through like a mark
  CharClass kind = CharClass::Mark;
  if (c && ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'))) {
    kind = CharClass::Letter;
  } else if (c && vanterol_support::is_white_space(*c)) {
    kind = CharClass::Space;
  }
  return {at, pos, kind};
}

// Nearly every input is letters alone, so this is asked before any list is built.
bool has_letter_and_mark(std::string_view input) {
  bool letter = false;
  bool mark = false;
  for (std::size_t pos = 0; pos < input.size() && !(letter && mark);) {
    const CharClass kind = classify_next(input, pos).kind;
    letter = letter || kind == CharClass::Letter;
    mark = mark || kind == CharClass::Mark;
  }
  return letter && mark;
}

std::vector<ClassifiedChar> classify(std::string_view input) {
  std::vector<ClassifiedChar> out;
  for (std::size_t pos = 0; pos < input.size();) out.push_back(classify_next(input, pos));
  return out;
}

// One reading of a letter run that found nothing: the run as typed.
DecodeCandidate written_through(const std::string& run) {
  DecodeCandidate c;
  c.text = run;
  return c;
}

// A reading is scored no better than its weakest run. One run without a score leaves the whole
// reading without one, rather than showing a figure that covers just a part.
std::optional<std::uint16_t> lowest(std::optional<std::uint16_t> a,
                                    std::optional<std::uint16_t> b) {
  if (!a || !b) return std::nullopt;
  return std::min(*a, *b);
}

// The reading made of the runs' candidates `choice` (one per run).
DecodeCandidate combine(std::span<const InputPiece> pieces,
                        std::span<const DecodeCandidate* const> choice) {
  DecodeCandidate out;
  // These are the neutral starting values: 10000 is the top of the scale for taking the lowest,
  // and true is neutral for the logical and below. Pieces that are not letters leave them as they
  // are.
  out.confidence_bps = 10000;
  out.similarity_bps = 10000;
  out.lexicon_verified = true;
  std::size_t run = 0;
  for (const InputPiece& piece : pieces) {
    if (!piece.letters) {
      out.text += piece.text;
      out.segments.push_back(DecodeSegment{piece.text, piece.text, 10000});
      continue;
    }
    // `choice` counts letter pieces only, so `run` moves on here and not for the pieces between
    // them.
    const DecodeCandidate& c = *choice[run++];
    out.text += c.text;
    // A candidate without segments stands as one segment for its whole run, so the segments still
    // cover the input from end to end.
    if (c.segments.empty()) {
      out.segments.push_back(DecodeSegment{piece.text, c.text, 10000});
    } else {
      out.segments.insert(out.segments.end(), c.segments.begin(), c.segments.end());
    }
    out.confidence_bps = lowest(out.confidence_bps, c.confidence_bps);
    out.similarity_bps = lowest(out.similarity_bps, c.similarity_bps);
    out.from_model = out.from_model || c.from_model;
    out.lexicon_verified = out.lexicon_verified && c.lexicon_verified;
  }
  return out;
}

// Calls `take` with one index per list, in odometer order (the last list
// varying fastest), at most as many times as the longest list is long. Every
// list is non-empty.
template <typename Take>
void for_each_combination(const std::vector<std::size_t>& sizes, Take take) {
  // Sizes {2, 3} give a cap of 3 and the calls (0,0), (0,1), (0,2); the first list never reaches
  // its second entry. Sizes {3, 2} give (0,0), (0,1), (1,0). The cap keeps the work from growing
  // with the product of the sizes. `sizes` must not be empty, which both callers check first.
  const std::size_t cap = *std::max_element(sizes.begin(), sizes.end());
  std::vector<std::size_t> at(sizes.size(), 0);
  for (std::size_t made = 0; made < cap; ++made) {
    take(at);
    std::size_t r = sizes.size();
    while (r > 0 && ++at[r - 1] == sizes[r - 1]) at[--r] = 0;
    if (r == 0) return;
  }
}

}  // namespace

// Returns nothing unless the input has both a letter and a mark, so a letter run passed in again
// is not split further, and callers can recurse on it. The pieces joined together give the input
// back byte for byte.
std::optional<std::vector<InputPiece>> split_marked_input(std::string_view input) {
  if (!has_letter_and_mark(input)) return std::nullopt;
  const std::vector<ClassifiedChar> chars = classify(input);
  std::vector<InputPiece> pieces;
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i;
    if (chars[i].kind == CharClass::Letter) {
      // Letters and the spaces between them, up to the last letter before a mark.
      std::size_t last = i;
      for (; j < chars.size() && chars[j].kind != CharClass::Mark; ++j) {
        if (chars[j].kind == CharClass::Letter) last = j;
      }
      // Spaces after the last letter go to the next piece: "ab cd , ef" becomes "ab cd", " , " and
      // "ef".
      j = last + 1;
    } else {
      while (j < chars.size() && chars[j].kind != CharClass::Letter) ++j;
    }
    const std::size_t begin = chars[i].begin;
    const std::size_t end = chars[j - 1].end;
    pieces.push_back({std::string(input.substr(begin, end - begin)),
                      chars[i].kind == CharClass::Letter});
    i = j;
  }
  return pieces;
}

// With `all_or_nothing` the first run that failed or is empty decides the failure of the whole.
// Without it a run that found nothing is written as typed, as long as some other run has a
// candidate.
DecodeResult join_piece_results(std::span<const InputPiece> pieces,
                                std::span<const DecodeResult* const> runs, bool all_or_nothing) {
  DecodeResult out;
  out.decoder = runs.empty() ? std::string_view("legacy") : runs.front()->decoder;
  // Summed before the checks, so that a failed result reports its time too.
  for (const DecodeResult* r : runs) out.elapsed_micros += r->elapsed_micros;

  std::vector<std::string> run_texts;
  for (const InputPiece& piece : pieces) {
    if (piece.letters) run_texts.push_back(piece.text);
  }
  if (run_texts.size() != runs.size() || runs.empty()) {
    out.failure = DecodeFailure::empty_result();
    return out;
  }
  if (all_or_nothing) {
    for (const DecodeResult* r : runs) {
      if (r->failure || r->candidates.empty()) {
        out.failure = r->failure ? *r->failure : DecodeFailure::empty_result();
        return out;
      }
    }
  }
  if (std::all_of(runs.begin(), runs.end(),
                  [](const DecodeResult* r) { return r->candidates.empty(); })) {
    out.failure = DecodeFailure::empty_result();
    return out;
  }

  std::vector<DecodeCandidate> fallbacks;
  fallbacks.reserve(runs.size());  // never reallocated: the lists point into it
  std::vector<std::vector<const DecodeCandidate*>> lists;
  std::vector<std::size_t> sizes;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<const DecodeCandidate*> list;
    for (const DecodeCandidate& c : runs[r]->candidates) list.push_back(&c);
    if (list.empty()) {
      fallbacks.push_back(written_through(run_texts[r]));
      list.push_back(&fallbacks.back());
    }
    sizes.push_back(list.size());
    lists.push_back(std::move(list));
  }
  std::vector<const DecodeCandidate*> choice(lists.size());
  for_each_combination(sizes, [&](const std::vector<std::size_t>& at) {
    for (std::size_t r = 0; r < lists.size(); ++r) choice[r] = lists[r][at[r]];
    out.candidates.push_back(combine(pieces, choice));
  });
  return out;
}

// One run without texts makes the whole result empty; here no run is written through as typed.
std::vector<std::string> join_piece_texts(std::span<const InputPiece> pieces,
                                          std::span<const std::vector<std::string>> runs) {
  std::vector<std::size_t> sizes;
  for (const auto& run : runs) {
    if (run.empty()) return {};
    sizes.push_back(run.size());
  }
  if (sizes.empty()) return {};
  std::vector<std::string> out;
  for_each_combination(sizes, [&](const std::vector<std::size_t>& at) {
    std::string text;
    std::size_t r = 0;
    for (const InputPiece& piece : pieces) {
      if (!piece.letters) {
        text += piece.text;
      } else if (r < runs.size()) {
        text += runs[r][at[r]];
        ++r;
      }
    }
    out.push_back(std::move(text));
  });
  return out;
}

}  // namespace vanterol_core::roman_lookup
