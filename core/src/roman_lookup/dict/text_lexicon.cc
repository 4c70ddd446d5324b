/*
 * Turns CSV or TSV lexicon text into a vector of Entry values, or returns a parse error and no
 * entries at all. Both parsers first reject text that is not valid UTF-8, then pass a callback to
 * the shared line walker, which skips blank lines and ends at the first line that fails. The CSV
 * callback splits the line into cells, drops leading byte order marks and an optional header, then
 * checks frequency and language. The TSV callback only cuts the line at a tab. Nothing is kept
 * between calls.
 */
#include "vanterol/core/roman_lookup/dict/text_lexicon.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

namespace {

using vanterol_support::trim_white_space;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Codes are matched exactly, so "EN" is refused. "km" is also what an entry gets when its row
// names no language.
constexpr std::array<std::string_view, 5> kFrequencyLanguages = {"km", "en", "ja", "zh", "ko"};

// Calls `visit(line_number, line)` for every line that is not blank; a CR
// right before an LF belongs to the line break. Stops at the first error.
template <typename Visit>
LexiconResult<void> for_each_line(std::string_view text, Visit visit) {
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // Counted before the blank-line check below, so numbers in error messages match the lines of
    // the source text.
    ++line_number;
    std::size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = end + 1;
    }
    if (trim_white_space(line).empty()) continue;
    if (auto ok = visit(line_number, line); !ok) return ok;
  }
  return {};
}

// The text must be UTF-8 before any line is looked at, so entries never carry
// broken text.
LexiconResult<void> check_utf8(std::string_view text) {
  if (!vanterol_support::is_valid_utf8(text))
    return parse_error("lexicon text contains invalid UTF-8");
  return {};
}

std::string csv_error(std::size_t line_number, std::string_view what) {
  std::string message = "invalid CSV data format on line " + std::to_string(line_number);
  message += ": ";
  message += what;
  return message;
}

// Splits one line into cells. A quoted part starts only at the beginning of a
// cell, "" inside it is one quote, and text after its closing quote joins the
// same cell.
LexiconResult<std::vector<std::string>> split_csv_line(std::size_t line_number,
                                                       std::string_view line) {
  // For example, the line "a ""b""",c gives two cells: a "b" and c. A comma inside quotes is
  // ordinary text.
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        cell.push_back(c);
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cell.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == ',') {
      cells.push_back(std::move(cell));
      cell.clear();
    } else if (c == '"') {
      // A quote after plain text is an error, as in ab"c, because a quoted part may only open
      // while the cell is still empty.
      if (!cell.empty()) return parse_error(csv_error(line_number, "unexpected quote"));
      quoted = true;
    } else {
      cell.push_back(c);
    }
  }
  // Lines are cut before cells are, so a quoted cell cannot contain a line break; a quote left
  // open here has no later line to close it.
  if (quoted) return parse_error(csv_error(line_number, "unterminated quote"));
  // The last cell has no comma after it and is added here, even when empty: "a," gives two cells.
  // The result therefore has at least one cell, which parse_csv relies on when it calls front().
  cells.push_back(std::move(cell));
  return cells;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// A positive integer in 32 bits: an optional "+", then one or more decimal
// digits (leading zeros allowed).
std::optional<std::uint32_t> parse_frequency(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the value at or below UINT32_MAX before the next
    // multiplication by 10, so the 64-bit sum cannot wrap however many digits follow.
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

LexiconResult<std::vector<Entry>> parse_csv(std::string_view text) {
  if (auto ok = check_utf8(text); !ok) return tl::unexpected(ok.error());
  std::vector<Entry> entries;
  // Stays true until the first non-blank line has been looked at. A later "roman,target" row
  // becomes a normal entry.
  bool header_possible = true;

  auto ok = for_each_line(
      text, [&](std::size_t line_number, std::string_view line) -> LexiconResult<void> {
        auto split = split_csv_line(line_number, line);
        if (!split) return tl::unexpected(split.error());
        std::vector<std::string>& cells = *split;

        if (line_number == 1) {
          std::string& first = cells.front();
          std::size_t marks = 0;
          // Removes several marks in a row. marks only grows after a full match, so it never
          // passes the end of the cell, where compare would throw.
          while (first.compare(marks, kByteOrderMark.size(), kByteOrderMark) == 0) {
            marks += kByteOrderMark.size();
          }
          first.erase(0, marks);
        }

        if (cells.size() < 2 || cells.size() > 4) {
          return parse_error(csv_error(
              line_number, "expected 2, 3, or 4 columns, got " + std::to_string(cells.size())));
        }

        if (header_possible) {
          header_possible = false;
          if (equals_ascii_ignoring_case(trim_white_space(cells[0]), "roman") &&
              equals_ascii_ignoring_case(trim_white_space(cells[1]), "target")) {
            return {};
          }
        }

        // The frequency stays 1 when the third column is absent or blank; only non-blank text that
        // fails to parse is an error.
        std::uint32_t frequency = 1;
        if (cells.size() >= 3) {
          const std::string_view value = trim_white_space(cells[2]);
          if (!value.empty()) {
            const auto parsed = parse_frequency(value);
            if (!parsed) {
              return parse_error(csv_error(line_number, "frequency must be a positive integer"));
            }
            frequency = *parsed;
          }
        }

        std::string frequency_lang = "km";
        if (cells.size() == 4) {
          const std::string_view value = trim_white_space(cells[3]);
          // Unlike the frequency, a fourth column that is present must be filled in: "a,b,5" is
          // accepted with "km", but "a,b,5," is refused.
          if (value.empty()) return parse_error(csv_error(line_number, "freq_lang is required"));
          if (std::find(kFrequencyLanguages.begin(), kFrequencyLanguages.end(), value) ==
              kFrequencyLanguages.end()) {
            return parse_error(
                csv_error(line_number, "unsupported freq_lang '" + std::string(value) + "'"));
          }
          frequency_lang = std::string(value);
        }

        // The first two cells are stored untrimmed. Trimming above applies only to the header
        // test, the frequency and the language.
        entries.push_back(
            Entry{std::move(cells[0]), std::move(cells[1]), frequency, std::move(frequency_lang)});
        return {};
      });
  if (!ok) return tl::unexpected(ok.error());
  return entries;
}

LexiconResult<std::vector<Entry>> parse_tsv(std::string_view text) {
  if (auto ok = check_utf8(text); !ok) return tl::unexpected(ok.error());
  std::vector<Entry> entries;
  auto ok = for_each_line(
      text, [&](std::size_t line_number, std::string_view line) -> LexiconResult<void> {
        // Only the first tab separates the two texts; later tabs stay in the second one, so a,
        // tab, b, tab, c gives "a" and "b", tab, "c". There is no header handling here, and every
        // entry gets frequency 1 and "km".
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
          return parse_error("invalid TSV data format on line " + std::to_string(line_number));
        }
        entries.push_back(
            Entry{std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)), 1, "km"});
        return {};
      });
  if (!ok) return tl::unexpected(ok.error());
  return entries;
}

}  // namespace vanterol_core::roman_lookup
