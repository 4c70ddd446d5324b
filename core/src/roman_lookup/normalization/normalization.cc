#include "vanterol/core/roman_lookup/normalization/normalization.h"

#include <algorithm>
#include <cstdint>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup::normalization {

namespace {

// Byte length of the character at `pos`; a byte that starts no valid UTF-8
// sequence counts as a character of its own.
std::size_t char_len(std::string_view s, std::size_t pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  std::size_t next = pos;
  if (vanterol_support::decode_one(s, next)) return next - pos;
  return 1;
}

// In-place form of apply_replacements; `scratch` is reused across rows.
// One bit per lower-case ASCII letter present. A row whose `from` holds a
// letter that the text lacks cannot match, which spares most searches.
std::uint32_t letter_mask(std::string_view s) {
  std::uint32_t mask = 0;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') mask |= std::uint32_t{1} << (c - 'a');
  }
  return mask;
}

bool may_contain(std::uint32_t text_mask, std::string_view from) {
  return (letter_mask(from) & ~text_mask) == 0;
}

void replace_rows(std::string& text, std::span<const Replacement> table, std::string& scratch) {
  std::uint32_t mask = letter_mask(text);
  for (const Replacement& row : table) {
    if (row.from.empty() || !may_contain(mask, row.from)) continue;
    std::size_t pos = text.find(row.from);
    if (pos == std::string::npos) continue;
    scratch.clear();
    std::size_t start = 0;
    while (pos != std::string::npos) {
      scratch.append(text, start, pos - start);
      scratch.append(row.to);
      start = pos + row.from.size();
      pos = text.find(row.from, start);
    }
    scratch.append(text, start, std::string::npos);
    text.swap(scratch);
    mask = letter_mask(text);
  }
}

// Runs of one letter collapse, except for letters whose doubling is a real
// spelling (a, m, n, o, t). Compared with the previous character of the key.
void collapse_into(std::string_view key, std::string& out) {
  out.clear();
  std::string_view prev;
  for (std::size_t pos = 0; pos < key.size();) {
    const std::size_t len = char_len(key, pos);
    const std::string_view c = key.substr(pos, len);
    const bool keep_always =
        len == 1 && (c[0] == 'a' || c[0] == 'm' || c[0] == 'n' || c[0] == 'o' || c[0] == 't');
    if (keep_always || c != prev) out.append(c);
    prev = c;
    pos += len;
  }
}

bool is_skeleton_vowel(std::string_view c) {
  if (c.size() != 1) return false;
  switch (c[0]) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 'y':
      return true;
    default:
      return false;
  }
}

// `text` already went through the consonant table.
void skeleton_of_replaced(std::string_view text, std::string& out) {
  out.clear();
  std::string_view last;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t len = char_len(text, pos);
    const std::string_view c = text.substr(pos, len);
    pos += len;
    if (is_skeleton_vowel(c) || c == last) continue;
    out.append(c);
    last = c;
  }
}

void final_aliases_into(std::string_view text, std::string& out) {
  out.assign(text);
  for (std::string_view ending : kFinalAliasEndings) {
    if (text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending) {
      out.resize(text.size() - ending.size());
      out.append("aoh");
      return;
    }
  }
}

// Calls `emit` with each single-swap text in order; `buf` holds the text.
// Repeats and the unchanged text are left to the caller's seen set.
template <typename Emit>
void for_each_collision(std::string_view text, std::string& buf, Emit&& emit) {
  const std::uint32_t mask = letter_mask(text);
  for (const Replacement& row : kCollisionSwaps) {
    if (!may_contain(mask, row.from)) continue;
    // After each occurrence the search resumes one character after its first
    // character; `from` is ASCII, so that character is one byte long.
    for (std::size_t pos = text.find(row.from); pos != std::string_view::npos;
         pos = text.find(row.from, pos + 1)) {
      buf.assign(text.substr(0, pos));
      buf.append(row.to);
      buf.append(text.substr(pos + row.from.size()));
      emit(std::string_view(buf));
    }
  }
}

}  // namespace

bool VariantSet::contains(std::string_view text) const {
  return std::find(items_.begin(), items_.end(), text) != items_.end();
}

bool VariantSet::insert(std::string_view text) {
  if (contains(text)) return false;
  items_.emplace_back(text);
  return true;
}

std::string normalize(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return vanterol_support::lowercase_per_char(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string apply_replacements(std::string_view text, std::span<const Replacement> table) {
  std::string out(text);
  std::string scratch;
  replace_rows(out, table, scratch);
  return out;
}

std::string normalize_final_aliases(std::string_view text) {
  std::string out;
  final_aliases_into(text, out);
  return out;
}

std::string consonant_skeleton(std::string_view text) {
  std::string replaced(text);
  std::string scratch;
  replace_rows(replaced, kConsonantReplacements, scratch);
  skeleton_of_replaced(replaced, scratch);
  return scratch;
}

std::vector<std::string> collision_variants(std::string_view text) {
  std::vector<std::string> out;
  std::string buf;
  for_each_collision(text, buf, [&](std::string_view variant) {
    if (variant == text || std::find(out.begin(), out.end(), variant) != out.end()) return;
    out.emplace_back(variant);
  });
  return out;
}

void push_variant(std::vector<std::string>& list, VariantSet& seen, std::string_view candidate) {
  if (candidate.empty() || !seen.insert(candidate)) return;
  list.emplace_back(candidate);
}

std::vector<std::string> roman_search_variants(std::string_view text) {
  std::vector<std::string> out;
  const std::string key = normalize(text);
  if (key.empty()) return out;
  out.reserve(8);
  VariantSet seen;
  std::string collapsed;
  collapse_into(key, collapsed);
  std::string work;
  std::string scratch;
  const auto push = [&](std::string_view candidate) { push_variant(out, seen, candidate); };
  const auto push_replaced = [&](std::string_view base, std::span<const Replacement> table) {
    work.assign(base);
    replace_rows(work, table, scratch);
    push(work);
  };

  push(key);
  push(collapsed);
  push_replaced(key, kConsonantReplacements);
  push_replaced(collapsed, kConsonantReplacements);
  push_replaced(key, kVowelReplacements);
  push_replaced(collapsed, kVowelReplacements);
  final_aliases_into(key, work);
  push(work);
  std::string collapsed_final;
  final_aliases_into(collapsed, collapsed_final);
  push(collapsed_final);
  // The key and the collapsed key are already seen, so the swaps that leave
  // their input unchanged and the repeats fall away in push_variant.
  for_each_collision(key, work, push);
  for_each_collision(collapsed, work, push);
  push_replaced(collapsed_final, kConsonantReplacements);
  for (std::string_view base : {std::string_view(key), std::string_view(collapsed)}) {
    work.assign(base);
    replace_rows(work, kConsonantReplacements, scratch);
    skeleton_of_replaced(work, scratch);
    if (scratch.empty()) continue;
    work.assign(kSkeletonPrefix);
    work.append(scratch);
    push(work);
  }
  return out;
}

std::vector<std::string> char_ngrams(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // Byte offsets of the first three characters tell the short cases apart.
  std::size_t second = char_len(text, 0);
  if (second >= text.size() || second + char_len(text, second) >= text.size()) {
    out.emplace_back(text);
    return out;
  }
  std::size_t first = 0;
  while (second < text.size()) {
    const std::size_t end = second + char_len(text, second);
    out.emplace_back(text.substr(first, end - first));
    first = second;
    second = end;
  }
  return out;
}

}  // namespace vanterol_core::roman_lookup::normalization
