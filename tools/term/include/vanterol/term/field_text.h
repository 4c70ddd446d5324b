// How a text field's contents appear on the host's screen.
//
// Control characters show as marks: a line break as U+21B5, a tab as U+21E5,
// any other as "?". Two forms keep the cost of a frame bounded however long
// a field grows (a long paste): a plain frame shows a text of up to
// kWholeCells cells whole, and a longer one as its first and last
// kEndCells cells around an elision that counts the characters left out
// ("…(99880 more)…"); a terminal shows only what fits in its width. The
// field itself always holds the whole text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vanterol_term {

inline constexpr std::size_t kWholeCells = 160;
inline constexpr std::size_t kEndCells = 60;

// The whole text with its control characters as marks.
std::string visible(std::string_view text);
// The text as a plain frame shows it: whole, or its two ends and the count.
std::string plain_field_text(std::string_view text);
// The longest start of the text whose marks fit in `cells` cells, with the
// marks of no width that follow it; only that start is read.
std::string visible_head(std::string_view text, std::size_t cells);
// The cells the text's marks take, counted only up to `limit`.
std::size_t visible_width_upto(std::string_view text, std::size_t limit);

}  // namespace vanterol_term
