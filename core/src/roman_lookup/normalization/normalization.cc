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

// One bit per lower-case ASCII letter present. A row whose `from` holds a
// letter that the text lacks cannot match, which spares most searches.
constexpr std::uint32_t letter_mask(std::string_view s) {
  std::uint32_t mask = 0;
  for (char c : s) {
    if (c >= 'a' && c <= 'z') mask |= std::uint32_t{1} << (c - 'a');
  }
  return mask;
}

template <std::size_t N>
constexpr std::array<std::uint32_t, N> row_masks(const std::array<Replacement, N>& table) {
  std::array<std::uint32_t, N> masks{};
  for (std::size_t i = 0; i < N; ++i) masks[i] = letter_mask(table[i].from);
  return masks;
}

// The letter masks of the fixed tables' `from` texts, row by row.
constexpr auto kConsonantMasks = row_masks(kConsonantReplacements);
constexpr auto kVowelMasks = row_masks(kVowelReplacements);
constexpr auto kCollisionMasks = row_masks(kCollisionSwaps);

// Replaces every occurrence of `row.from` (known to be in `text` from
// `pos` on) through `scratch`.
void replace_all(std::string& text, const Replacement& row, std::size_t pos,
                 std::string& scratch) {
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
}

// In-place form of apply_replacements; `masks[i]` is the letter mask of
// `table[i].from`, and `scratch` is reused across rows.
void replace_rows(std::string& text, std::span<const Replacement> table,
                  std::span<const std::uint32_t> masks, std::string& scratch) {
  std::uint32_t mask = letter_mask(text);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Replacement& row = table[i];
    if (row.from.empty() || (masks[i] & ~mask) != 0) continue;
    const std::size_t pos = text.find(row.from);
    if (pos == std::string::npos) continue;
    replace_all(text, row, pos, scratch);
    mask = letter_mask(text);
  }
}

void replace_consonants(std::string& text, std::string& scratch) {
  replace_rows(text, kConsonantReplacements, kConsonantMasks, scratch);
}

void replace_vowels(std::string& text, std::string& scratch) {
  replace_rows(text, kVowelReplacements, kVowelMasks, scratch);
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

// Appends the skeleton of `text`, which already went through the consonant
// table, to `out`.
void append_skeleton(std::string_view text, std::string& out) {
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
  for (std::size_t i = 0; i < kCollisionSwaps.size(); ++i) {
    const Replacement& row = kCollisionSwaps[i];
    if ((kCollisionMasks[i] & ~mask) != 0) continue;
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

// Builds the search variants of a normalised, non-empty key in their fixed
// order. A variant equal to one listed before (or empty) is not listed again,
// so a step whose input equals an earlier step's gives nothing new and is
// skipped: when collapsing changes nothing, every collapsed-key step; when no
// final alias applies, the consonant table over the collapsed final alias.
class VariantBuilder {
 public:
  VariantBuilder(std::vector<std::string>& out, std::string_view key) : out_(out), key_(key) {
    collapse_into(key_, collapsed_);
    doubled_ = collapsed_ != key_;
  }

  void run() {
    push(key_);
    push(collapsed_);
    key_consonants_.assign(key_);
    replace_consonants(key_consonants_, scratch_);
    push(key_consonants_);
    if (doubled_) {
      collapsed_consonants_.assign(collapsed_);
      replace_consonants(collapsed_consonants_, scratch_);
      push(collapsed_consonants_);
    }
    push_vowels_replaced(key_);
    if (doubled_) push_vowels_replaced(collapsed_);
    final_aliases_into(key_, work_);
    push(work_);
    std::string collapsed_final;
    final_aliases_into(collapsed_, collapsed_final);
    push(collapsed_final);
    push_collisions(key_);
    if (doubled_) push_collisions(collapsed_);
    if (collapsed_final != collapsed_) {
      replace_consonants(collapsed_final, scratch_);
      push(collapsed_final);
    }
    push_skeleton(key_consonants_);
    if (doubled_) push_skeleton(collapsed_consonants_);
  }

 private:
  void push(std::string_view candidate) {
    if (candidate.empty()) return;
    for (const std::string& listed : out_) {
      if (listed == candidate) return;
    }
    out_.emplace_back(candidate);
  }

  void push_vowels_replaced(std::string_view base) {
    work_.assign(base);
    replace_vowels(work_, scratch_);
    push(work_);
  }

  // The key and the collapsed key are already listed, so the swaps that
  // leave their input unchanged fall away in push.
  void push_collisions(std::string_view base) {
    for_each_collision(base, work_, [this](std::string_view v) { push(v); });
  }

  void push_skeleton(std::string_view consonants) {
    work_.assign(kSkeletonPrefix);
    append_skeleton(consonants, work_);
    if (work_.size() > kSkeletonPrefix.size()) push(work_);
  }

  std::vector<std::string>& out_;
  std::string_view key_;
  std::string collapsed_;
  bool doubled_ = false;
  std::string key_consonants_;
  std::string collapsed_consonants_;
  std::string work_;
  std::string scratch_;
};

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
  std::vector<std::uint32_t> masks;
  masks.reserve(table.size());
  for (const Replacement& row : table) masks.push_back(letter_mask(row.from));
  std::string out(text);
  std::string scratch;
  replace_rows(out, table, masks, scratch);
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
  replace_consonants(replaced, scratch);
  scratch.clear();
  append_skeleton(replaced, scratch);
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
  out.reserve(12);
  VariantBuilder build{out, key};
  build.run();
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
