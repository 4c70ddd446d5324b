/*
 * Loads a word list, a JSON object of word counts and a sample corpus from one directory into a
 * single Sources value. load_sources reads all three files through read_source_file before it
 * parses any of them. List lines and count keys both pass through clean_dictionary_word, so a word
 * has the same form on both sides and the two can be matched. Each failure is returned as a
 * message, and the caller then gets no partly filled result.
 */
#include "vanterol/lexicon/sources.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "vanterol/support/text_file.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_lexicon {
namespace {

// Covers consonants and independent vowels but not signs or digits, which cannot make a word by
// themselves.
bool is_khmer_letter(char32_t c) { return c >= U'\u1780' && c <= U'\u17B3'; }
bool is_format_char(char32_t c) {
  return c == U'\u200B' || c == U'\u200C' || c == U'\u200D' || c == U'\u2060' || c == U'\uFEFF';
}

// The lines are views into text, which must outlive them. Text that ends in a newline yields a
// last empty line, and empty text yields one empty line, so callers have to allow for blanks.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

}  // namespace

// Returns the bare word of a dictionary line, or nothing if no Khmer letter is left: "ក (ខ)"
// becomes "ក".
std::optional<std::string> clean_dictionary_word(std::string_view line) {
  std::u32string in = vanterol_support::to_u32(vanterol_support::decode_lossy(line));
  std::u32string out;
  // Depths rather than flags, so nested brackets close properly. A bracket that is never closed
  // drops the rest of the line.
  int round = 0;   // depth inside ( )
  int angled = 0;  // depth inside ‹ › or « »
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U'(') {
      ++round;
    } else if (c == U')') {
      // A stray closing bracket is ignored; a negative depth would cancel the next opening one.
      if (round > 0) --round;
    } else if (c == U'‹' || c == U'«') {
      ++angled;
    } else if (c == U'›' || c == U'»') {
      if (angled > 0) --angled;
    } else if (round > 0 || angled > 0 || is_format_char(c) || c == U'!' || c == U'?') {
      // an optional part, a note, or noise
    } else if (c == U'-') {
      // A hyphen between Khmer characters only marks a join, so "ក-ខ" becomes "កខ". The next
      // character is taken from the raw input, so in "ក- ខ" the hyphen stays.
      const bool joins_khmer = !out.empty() && vanterol_support::is_khmer_block(out.back()) &&
                               i + 1 < in.size() && is_khmer_letter(in[i + 1]);
      if (!joins_khmer) out.push_back(c);
    } else if (vanterol_support::is_white_space(c)) {
      // Runs of white space shrink to one space, also across a removed note: "ក (x) ខ" gives "ក
      // ខ".
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && (out.back() == U' ' || out.back() == U'-')) out.pop_back();
  while (!out.empty() && (out.front() == U' ' || out.front() == U'-')) out.erase(out.begin());
  bool has_letter = false;
  for (char32_t c : out) has_letter = has_letter || is_khmer_letter(c);
  if (!has_letter) return std::nullopt;
  return vanterol_support::to_utf8(out);
}

tl::expected<StringCountMap, std::string> parse_word_counts(std::string_view json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json.begin(), json.end());
  } catch (const nlohmann::json::exception& e) {
    // The reader's own words say where the text stops being JSON.
    return tl::unexpected("word counts are not valid JSON: " + std::string(e.what()));
  }
  if (!doc.is_object()) return tl::unexpected(std::string("word counts are not a JSON object"));
  StringCountMap counts;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // A number written with a fraction is refused even when it is whole, such as 3.0, since the
    // parser stores it as floating point.
    if (!it.value().is_number_unsigned() && !it.value().is_number_integer()) {
      return tl::unexpected("word count of " + it.key() + " is not a whole number");
    }
    // An unsigned value too large for int64 turns negative here and is caught by the range check
    // below. Both checks come before the key is cleaned, so a bad count fails the file even under
    // a key that would be skipped.
    const std::int64_t n = it.value().get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
      return tl::unexpected("word count of " + it.key() + " is out of range");
    }
    std::optional<std::string> word = clean_dictionary_word(it.key());
    if (!word) continue;
    // Two spellings that clean to one word share their counts.
    std::uint64_t sum = std::uint64_t{counts[*word]} + static_cast<std::uint64_t>(n);
    // The sum is made in 64 bits and capped, so it cannot wrap round to a small count: 4294967000
    // plus 1000 is stored as 4294967295.
    counts[*word] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  }
  return counts;
}

tl::expected<std::string, std::string> read_source_file(const std::filesystem::path& path) {
  auto text = vanterol_support::read_text_file(path, kMaxSourceBytes);
  if (!text) {
    return tl::unexpected("cannot read " + path.string() + ": " +
                          vanterol_support::plain_reason(text.error()));
  }
  // Every source is UTF-8; random bytes or a binary file are not a source,
  // however many of their lines happen to hold a tab.
  if (!vanterol_support::is_valid_utf8(*text)) {
    // The whole text has already failed, so this second pass only finds the line to name in the
    // message, counted from 1.
    std::size_t number = 0;
    for (std::string_view line : split_lines(*text)) {
      ++number;
      if (!vanterol_support::is_valid_utf8(line)) break;
    }
    return tl::unexpected(path.string() + ": not valid UTF-8 on line " + std::to_string(number));
  }
  return std::move(*text);
}

// Refuses a file in which fewer than half of the lines that are not blank gave a record: of 10
// lines, 5 records pass and 4 fail.
tl::expected<void, std::string> check_yield(const std::filesystem::path& path,
                                            std::string_view text, std::size_t records,
                                            std::string_view kind) {
  std::size_t lines = 0;
  for (std::string_view line : split_lines(text)) {
    // Adds 1 for a line with something other than spaces and tabs, so blank lines do not lower the
    // yield.
    lines += line.find_first_not_of(" \t") != std::string_view::npos;
  }
  if (lines == 0) return tl::unexpected(path.string() + ": holds no " + std::string(kind));
  if (records * 2 < lines) {
    return tl::unexpected(path.string() + ": only " + std::to_string(records) + " of " +
                          std::to_string(lines) + " lines hold " + std::string(kind));
  }
  return {};
}

tl::expected<Sources, std::string> load_sources(const std::filesystem::path& dir) {
  Sources src;
  auto words = read_source_file(dir / "words.txt");
  if (!words) return tl::unexpected(words.error());
  auto counts_json = read_source_file(dir / "word_frequencies.json");
  if (!counts_json) return tl::unexpected(counts_json.error());
  auto corpus = read_source_file(dir / "corpus_sample.txt");
  if (!corpus) return tl::unexpected(corpus.error());

  auto counts = parse_word_counts(*counts_json);
  if (!counts) return tl::unexpected((dir / "word_frequencies.json").string() + ": " + counts.error());
  // Also reached when the JSON has entries but none of their keys holds a Khmer letter.
  if (counts->empty()) {
    return tl::unexpected((dir / "word_frequencies.json").string() + ": holds no word counts");
  }
  src.counts = std::move(*counts);

  std::unordered_set<std::string> seen;
  std::size_t listed = 0;
  for (std::string_view line : split_lines(*words)) {
    std::optional<std::string> word = clean_dictionary_word(line);
    // Counted before duplicates are dropped, so a list that repeats words is not mistaken for one
    // that could not be read.
    listed += word.has_value();
    // The first occurrence sets a word's place in the list. The insert copies the word, so it can
    // be moved afterwards.
    if (word && seen.insert(*word).second) src.words.push_back(std::move(*word));
  }
  // The counts alone would still make a lexicon, of half the words.
  if (auto ok = check_yield(dir / "words.txt", *words, listed, "words"); !ok) {
    return tl::unexpected(ok.error());
  }
  // Counted words the list lacks, in byte order so the result does not
  // depend on the map.
  std::vector<std::string> extra;
  // The keys were cleaned by the same function as the list, so a plain lookup is enough to find
  // the words it lacks.
  for (const auto& [word, count] : src.counts) {
    if (!seen.count(word)) extra.push_back(word);
  }
  std::sort(extra.begin(), extra.end());
  for (std::string& w : extra) src.words.push_back(std::move(w));

  for (std::string_view line : split_lines(*corpus)) {
    if (!line.empty()) src.corpus_lines.emplace_back(vanterol_support::decode_lossy(line));
  }
  // The corpus is free text with no records to count, so it only has to hold one line that is not
  // empty.
  if (src.corpus_lines.empty()) {
    return tl::unexpected((dir / "corpus_sample.txt").string() + ": holds no text");
  }
  return src;
}

}  // namespace vanterol_lexicon
