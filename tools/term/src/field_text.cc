#include "vanterol/term/field_text.h"

#include "vanterol/support/utf8.h"
#include "vanterol/term/display_width.h"

namespace vanterol_term {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the character at `pos`; an invalid byte is one.
std::size_t char_size(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  if (!vanterol_support::decode_one(text, next)) return 1;
  return next - pos;
}

// The cells the marks of one character (or invalid byte) take: a single
// byte is a letter or the mark of a control character, one cell either way.
std::size_t piece_cells(std::string_view piece) {
  return piece.size() == 1 ? 1 : display_width(piece);
}

// The end of the longest start of `text` within `cells` cells, with the
// characters of no width that follow it.
std::size_t head_end(std::string_view text, std::size_t cells) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = char_size(text, pos);
    const std::size_t w = piece_cells(text.substr(pos, n));
    if (used + w > cells) break;
    used += w;
    pos += n;
  }
  return pos;
}

// The start of the longest end of `text` (from `floor` on) within `cells`
// cells, moved past characters of no width so that it never begins with a
// sign cut from its letter.
std::size_t tail_start(std::string_view text, std::size_t floor, std::size_t cells) {
  std::size_t used = 0;
  std::size_t pos = text.size();
  while (pos > floor) {
    std::size_t prev = pos - 1;
    while (prev > floor && pos - prev < 4 && is_continuation(text[prev])) --prev;
    const std::size_t w = piece_cells(text.substr(prev, pos - prev));
    if (used + w > cells) break;
    used += w;
    pos = prev;
  }
  while (pos < text.size()) {
    const std::size_t n = char_size(text, pos);
    if (piece_cells(text.substr(pos, n)) != 0) break;
    pos += n;
  }
  return pos;
}

}  // namespace

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\u21B5";
    } else if (c == '\t') {
      out += "\u21E5";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += '?';
    } else {
      out += c;
    }
  }
  return out;
}

std::string plain_field_text(std::string_view text) {
  // A mark takes at most one cell per byte: a short text needs no counting.
  if (text.size() <= kWholeCells) return visible(text);
  const std::size_t whole = head_end(text, kWholeCells);
  if (whole == text.size()) return visible(text);
  const std::size_t head = head_end(text.substr(0, whole), kEndCells);
  const std::size_t tail = tail_start(text, head, kEndCells);
  const std::size_t left_out = vanterol_support::scalar_count(text.substr(head, tail - head));
  return visible(text.substr(0, head)) + "\u2026(" + std::to_string(left_out) + " more)\u2026" +
         visible(text.substr(tail));
}

std::string visible_head(std::string_view text, std::size_t cells) {
  return visible(text.substr(0, head_end(text, cells)));
}

std::size_t visible_width_upto(std::string_view text, std::size_t limit) {
  return display_width(visible_head(text, limit));
}

}  // namespace vanterol_term
