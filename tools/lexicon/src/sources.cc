#include "vanterol/lexicon/sources.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_lexicon {
namespace {

bool is_khmer_letter(char32_t c) { return c >= U'\u1780' && c <= U'\u17B3'; }
bool is_format_char(char32_t c) {
  return c == U'\u200B' || c == U'\u200C' || c == U'\u200D' || c == U'\u2060' || c == U'\uFEFF';
}

tl::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  // A directory opens like a file and then fails inside the read.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return tl::unexpected("cannot read " + path.string() +
                          (std::filesystem::exists(path, ec) ? ": not a regular file" : ": no such file"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected("cannot open " + path.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return tl::unexpected("cannot read " + path.string());
  return buf.str();
}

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

std::optional<std::string> clean_dictionary_word(std::string_view line) {
  std::u32string in = vanterol_support::to_u32(vanterol_support::decode_lossy(line));
  std::u32string out;
  int round = 0;   // depth inside ( )
  int angled = 0;  // depth inside ‹ › or « »
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U'(') {
      ++round;
    } else if (c == U')') {
      if (round > 0) --round;
    } else if (c == U'‹' || c == U'«') {
      ++angled;
    } else if (c == U'›' || c == U'»') {
      if (angled > 0) --angled;
    } else if (round > 0 || angled > 0 || is_format_char(c) || c == U'!' || c == U'?') {
      // an optional part, a note, or noise
    } else if (c == U'-') {
      const bool joins_khmer = !out.empty() && vanterol_support::is_khmer_block(out.back()) &&
                               i + 1 < in.size() && is_khmer_letter(in[i + 1]);
      if (!joins_khmer) out.push_back(c);
    } else if (vanterol_support::is_white_space(c)) {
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
  nlohmann::json doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return tl::unexpected(std::string("word counts are not a JSON object"));
  }
  StringCountMap counts;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_number_unsigned() && !it.value().is_number_integer()) {
      return tl::unexpected("word count of " + it.key() + " is not a whole number");
    }
    const std::int64_t n = it.value().get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) {
      return tl::unexpected("word count of " + it.key() + " is out of range");
    }
    std::optional<std::string> word = clean_dictionary_word(it.key());
    if (!word) continue;
    // Two spellings that clean to one word share their counts.
    std::uint64_t sum = std::uint64_t{counts[*word]} + static_cast<std::uint64_t>(n);
    counts[*word] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
  }
  return counts;
}

tl::expected<Sources, std::string> load_sources(const std::filesystem::path& dir) {
  Sources src;
  auto words = read_file(dir / "words.txt");
  if (!words) return tl::unexpected(words.error());
  auto counts_json = read_file(dir / "word_frequencies.json");
  if (!counts_json) return tl::unexpected(counts_json.error());
  auto corpus = read_file(dir / "corpus_sample.txt");
  if (!corpus) return tl::unexpected(corpus.error());

  auto counts = parse_word_counts(*counts_json);
  if (!counts) return tl::unexpected(counts.error());
  src.counts = std::move(*counts);

  std::unordered_set<std::string> seen;
  for (std::string_view line : split_lines(*words)) {
    std::optional<std::string> word = clean_dictionary_word(line);
    if (word && seen.insert(*word).second) src.words.push_back(std::move(*word));
  }
  // Counted words the list lacks, in byte order so the result does not
  // depend on the map.
  std::vector<std::string> extra;
  for (const auto& [word, count] : src.counts) {
    if (!seen.count(word)) extra.push_back(word);
  }
  std::sort(extra.begin(), extra.end());
  for (std::string& w : extra) src.words.push_back(std::move(w));

  for (std::string_view line : split_lines(*corpus)) {
    if (!line.empty()) src.corpus_lines.emplace_back(vanterol_support::decode_lossy(line));
  }
  return src;
}

}  // namespace vanterol_lexicon
