/*
 * Reads evaluation sets of roman inputs with their expected Khmer, and measures how high the
 * engine ranks the expected text. parse_eval_rows turns a file's text into rows; evaluate then
 * queries the engine for each row, finds the first match in both result lists and adds it to the
 * totals of the set and of the row's class. Expected and produced texts are compared through
 * comparison_key, so variant spellings can match. Outcomes point into the rows passed to evaluate,
 * so those rows must outlive the summary and stay where they are.
 */
#include "vanterol/cli/typing_eval.h"

#include <algorithm>
#include <iterator>

#include "vanterol/core/segment_refine/segment_refine.h"
#include "vanterol/core/khmer_text/khmer_cluster.h"
#include "vanterol/core/khmer_text/khnormal.h"
#include "vanterol/support/utf8.h"

namespace vanterol_cli {

namespace {

using vanterol_core::segment_refine::normalized_suggestion_key;

// ឲ and ឱ are one vowel in two shapes; a reading with either is the same
// word (ឲ្យ, ឱ្យ).
std::string fold_o_shapes(std::string text) {
  static constexpr std::string_view kOld = "\xE1\x9E\xB2";  // ឲ
  static constexpr std::string_view kNew = "\xE1\x9E\xB1";  // ឱ
  // The replacement does not contain the searched text and has the same length, so searching again
  // from the same place always moves on.
  for (std::size_t at = text.find(kOld); at != std::string::npos; at = text.find(kOld, at)) {
    text.replace(at, kOld.size(), kNew);
  }
  return text;
}

// Two spellings of one word (mark order, the order of subscript RO and
// another subscript, subscript DA or TA, ឲ or ឱ) and spacing do not count
// as a miss.
std::string comparison_key(std::string_view text) {
  // Expected readings and engine results both pass through here; a change made to one side only
  // would turn matches into misses.
  return fold_o_shapes(normalized_suggestion_key(vanterol_core::khmer_text::khnormal(text, "")));
}

constexpr char kReadingSeparator = '|';

// The comparison keys of a row's readings, any of which is right.
std::vector<std::string> wanted_keys(std::string_view khmer) {
  std::vector<std::string> keys;
  while (true) {
    // "a|b" gives two keys and a text without a bar gives one, so the list is never empty.
    const std::size_t bar = khmer.find(kReadingSeparator);
    keys.push_back(comparison_key(khmer.substr(0, bar)));
    if (bar == std::string_view::npos) return keys;
    khmer.remove_prefix(bar + 1);
  }
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

constexpr std::string_view kClassMark = "class:";

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "# class: NAME" gives NAME (possibly empty); any other comment gives
// nothing.
std::optional<std::string_view> class_line(std::string_view line) {
  // The caller has already seen that the line starts with "#", which makes substr(1) valid.
  // "#class:x" counts too, but "# Class: x" does not.
  const std::string_view rest = trim_blanks(line.substr(1));
  if (!rest.starts_with(kClassMark)) return std::nullopt;
  return trim_blanks(rest.substr(kClassMark.size()));
}

// Returns the zero-based place of the first text that matches any wanted key, or nothing. text_of
// lets plain strings and phrase candidates share this search.
template <typename Texts, typename TextOf>
std::optional<std::size_t> rank_of(const Texts& texts, const std::vector<std::string>& wanted,
                                   TextOf text_of) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (std::find(wanted.begin(), wanted.end(), comparison_key(text_of(texts[i]))) !=
        wanted.end()) {
      return i;
    }
  }
  return std::nullopt;
}

// A reading list with an empty reading ("a||b", a "|" at either end) is a
// slip in the set, not a reading that nothing matches.
bool has_empty_reading(std::string_view khmer) {
  // front and back need a non-empty text; parse_eval_rows refuses a line that ends at its tab
  // before calling this.
  return khmer.front() == kReadingSeparator || khmer.back() == kReadingSeparator ||
         khmer.find("||") != std::string_view::npos;
}

}  // namespace

tl::expected<std::vector<EvalRow>, std::string> parse_eval_rows(std::string_view text) {
  // A byte order mark is how some editors begin a UTF-8 file.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!vanterol_support::is_valid_utf8(text)) return tl::unexpected(std::string("the file is not valid UTF-8"));
  std::vector<EvalRow> rows;
  std::size_t line_no = 0;
  // A class holds for all rows until the next class line. Rows before the first one keep an empty
  // class and count only in the set's totals.
  std::string row_class;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = strip_cr(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Blank lines and comments are counted too, so the number in an error matches what an editor
    // shows.
    ++line_no;
    // Comes before the skips below, so a NUL byte inside a comment is refused as well.
    if (line.find('\0') != std::string_view::npos) {
      return tl::unexpected("line " + std::to_string(line_no) + ": a NUL byte");
    }
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (const auto name = class_line(line)) {
        if (name->empty()) {
          return tl::unexpected("line " + std::to_string(line_no) + ": a class needs a name");
        }
        row_class = std::string(*name);
      }
      continue;
    }
    const std::size_t tab = line.find('\t');
    // Demands exactly one tab with text on both sides: a line with no tab, nothing before or after
    // it, or a second tab is refused.
    if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size() ||
        line.find('\t', tab + 1) != std::string_view::npos) {
      return tl::unexpected("line " + std::to_string(line_no) + ": expected roman<TAB>khmer");
    }
    if (has_empty_reading(line.substr(tab + 1))) {
      return tl::unexpected("line " + std::to_string(line_no) + ": an empty reading");
    }
    rows.push_back(
        {std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)), row_class});
  }
  return rows;
}

EvalSummary evaluate(const vanterol_core::roman_lookup::TransliteratorApi& engine,
                     const IsLexiconWord& is_lexicon_word, const std::vector<EvalRow>& rows) {
  EvalSummary summary;
  summary.rows = rows.size();
  const vanterol_core::decoder::HistoryMap history;
  for (const EvalRow& row : rows) {
    const std::vector<std::string> wanted = wanted_keys(row.khmer);
    const auto suggestions = engine.suggest(row.roman, history);
    const auto phrases = engine.phrase_candidates(row.roman, history);
    EvalOutcome outcome;
    outcome.row = &row;
    // Ranks are taken over the full lists, so a match beyond the fifth place still has a rank to
    // report.
    outcome.suggest_rank = rank_of(suggestions, wanted, [](const std::string& s) { return s; });
    outcome.phrase_rank = rank_of(phrases, wanted, [](const auto& p) { return p.text; });
    if (!suggestions.empty()) outcome.suggest_first = suggestions.front();
    summary.candidates += suggestions.size();
    for (const std::string& candidate : suggestions) {
      if (!vanterol_core::khmer_text::is_well_formed_khmer(candidate)) ++summary.malformed_candidates;
    }
    std::size_t shown = 0;
    for (const std::string& candidate : suggestions) {
      if (shown == 5) break;
      // A suggestion that only repeats the roman input is passed over and takes none of the five
      // places: if it stands second, places 1 and 3 to 6 are counted. The ranks above do not skip
      // it.
      if (candidate == row.roman) continue;
      ++shown;
      ++summary.top5_candidates;
      if (!is_lexicon_word(candidate)) ++summary.top5_not_words;
    }
    if (!phrases.empty()) outcome.phrase_first = phrases.front().text;
    // Rank 0 adds to both counters, ranks 1 to 4 only to top5, and rank 5 or no rank to neither.
    const auto count = [](std::optional<std::size_t> rank, std::size_t& top1, std::size_t& top5) {
      if (rank && *rank == 0) ++top1;
      if (rank && *rank < 5) ++top5;
    };
    count(outcome.suggest_rank, summary.suggest_top1, summary.suggest_top5);
    count(outcome.phrase_rank, summary.phrase_top1, summary.phrase_top5);
    if (!row.row_class.empty()) {
      // Classes are kept in the order they first appear, and a name that returns later in the set
      // joins its earlier entry.
      auto it = std::find_if(summary.classes.begin(), summary.classes.end(),
                             [&](const EvalClassSummary& c) { return c.name == row.row_class; });
      if (it == summary.classes.end()) {
        summary.classes.push_back({row.row_class});
        // push_back may move the elements and invalidate the old iterator, so it is taken again.
        it = std::prev(summary.classes.end());
      }
      ++it->rows;
      count(outcome.suggest_rank, it->suggest_top1, it->suggest_top5);
      count(outcome.phrase_rank, it->phrase_top1, it->phrase_top5);
    }
    // Done last, because the counts above still read outcome before it is moved away.
    summary.outcomes.push_back(std::move(outcome));
  }
  return summary;
}

}  // namespace vanterol_cli
