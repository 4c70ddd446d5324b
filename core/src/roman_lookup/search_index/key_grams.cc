// Keys as the searches read them: their characters (a byte that starts no
// UTF-8 sequence is a character of its own) and their n-gram windows over
// the key padded with "-", each distinct gram once with its count.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "search_index_internal.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup::search_index {

namespace detail {

namespace {

// Distinct n-grams are found by a flat scan up to this many, then by hashing.
constexpr std::size_t kLinearGramLimit = 48;

std::size_t char_len(std::string_view s, std::size_t pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  std::size_t next = pos;
  if (vanterol_support::decode_one(s, next)) return next - pos;
  return 1;
}

bool same_gram(const GramCount& g, std::string_view gram, std::uint64_t packed) {
  return g.packed == packed && (gram.size() <= 7 || g.gram == gram);
}

// "-" + text + "-", padded with "-" to at least n bytes.
void pad_text(std::string_view text, std::size_t n, std::string& padded) {
  padded.clear();
  padded.reserve(std::max(text.size() + 2, n));
  padded.push_back('-');
  padded.append(text);
  padded.push_back('-');
  if (padded.size() < n) padded.append(n - padded.size(), '-');
}

// ASCII text (every romanised key) of few windows: a character is a byte
// and a gram of up to seven bytes is told apart by its packed value alone.
bool ascii_grams_fit(const std::string& padded, std::size_t n) {
  const std::size_t windows = padded.size() - n + 1;
  return n <= 7 && windows <= kLinearGramLimit &&
         std::all_of(padded.begin(), padded.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void count_ascii_grams(const std::string& padded, std::size_t n, std::vector<GramCount>& out) {
  const std::size_t windows = padded.size() - n + 1;
  const std::string_view all(padded);
  // pack_gram of each window, rolled along: drop the oldest byte, add the next.
  const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
  const std::uint64_t length = static_cast<std::uint64_t>(n) << 56;
  std::uint64_t bytes = pack_gram(all.substr(0, n)) & mask;
  for (std::size_t start = 0; start < windows; ++start) {
    if (start > 0) bytes = (bytes << 8 | static_cast<unsigned char>(all[start + n - 1])) & mask;
    const std::string_view gram = all.substr(start, n);
    const std::uint64_t packed = bytes | length;
    auto it = std::find_if(out.begin(), out.end(),
                           [packed](const GramCount& g) { return g.packed == packed; });
    if (it != out.end()) {
      ++it->count;
    } else {
      out.push_back({gram, 1, packed});
    }
  }
}

// Adds one window: by a flat scan while there are few distinct grams, then
// through `position`, filled when the flat limit is reached.
void add_gram(std::string_view gram, std::vector<GramCount>& out,
              std::unordered_map<std::string_view, std::size_t>& position) {
  const std::uint64_t packed = pack_gram(gram);
  if (out.size() < kLinearGramLimit) {
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const GramCount& g) { return same_gram(g, gram, packed); });
    if (it != out.end()) {
      ++it->count;
    } else {
      out.push_back({gram, 1, packed});
      if (out.size() == kLinearGramLimit) {
        for (std::size_t i = 0; i < out.size(); ++i) position.emplace(out[i].gram, i);
      }
    }
    return;
  }
  auto [it, inserted] = position.emplace(gram, out.size());
  if (inserted) {
    out.push_back({gram, 1, packed});
  } else {
    ++out[it->second].count;
  }
}

void count_any_grams(const std::string& padded, std::size_t n, std::vector<GramCount>& out) {
  std::size_t start = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (end == padded.size()) return;  // fewer than n characters
    end += char_len(padded, end);
  }
  std::unordered_map<std::string_view, std::size_t> position;  // used past the flat limit
  const std::string_view all(padded);
  while (true) {
    add_gram(all.substr(start, end - start), out, position);
    if (end == all.size()) break;
    start += char_len(all, start);
    end += char_len(all, end);
  }
}

}  // namespace

void decode_chars(std::string_view s, std::u32string& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (auto c = vanterol_support::decode_one(s, pos)) {
      out.push_back(*c);
    } else {
      out.push_back(kRawByteBase + byte);
      pos = start + 1;
    }
  }
}

void append_char(std::string& out, char32_t c) {
  if (c >= kRawByteBase) {
    out.push_back(static_cast<char>(c - kRawByteBase));
  } else {
    vanterol_support::append_utf8(out, c);
  }
}

void count_grams(std::string_view text, std::size_t n, std::string& padded,
                 std::vector<GramCount>& out) {
  out.clear();
  pad_text(text, n, padded);
  if (n == 0) return;
  if (ascii_grams_fit(padded, n)) {
    count_ascii_grams(padded, n, out);
  } else {
    count_any_grams(padded, n, out);
  }
}

double norm_of(const std::vector<GramCount>& grams) {
  double sum = 0.0;
  for (const GramCount& g : grams) sum += static_cast<double>(g.count * g.count);
  return std::sqrt(sum);
}

}  // namespace detail

std::vector<std::pair<std::string, std::size_t>> ngram_counts(std::string_view text,
                                                              std::size_t n) {
  std::string padded;
  std::vector<detail::GramCount> grams;
  detail::count_grams(text, n, padded, grams);
  std::vector<std::pair<std::string, std::size_t>> out;
  out.reserve(grams.size());
  for (const detail::GramCount& g : grams) out.emplace_back(std::string(g.gram), g.count);
  return out;
}

}  // namespace vanterol_core::roman_lookup::search_index
