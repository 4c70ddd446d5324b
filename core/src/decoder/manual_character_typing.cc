/*
 * Suggests Khmer characters for a short piece of roman typing. A text table is parsed once into
 * entries that pair a Khmer text with its roman keys, and subscript forms are derived from the
 * consonants. A request normalises the typed text, then gathers fixed suggestions and table
 * matches kind by kind, with the preferred kind first. Duplicates are dropped by output, and a
 * final sort orders the list by kind and then by score plus a context bonus.
 */
#include "vanterol/core/decoder/manual_character_typing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>

#include "vanterol/core/khmer_text/character_relation_text.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::decoder {

namespace {

constexpr char32_t kCoeng = 0x17D2;
constexpr std::string_view kCoengUtf8 = "\u17D2";
constexpr std::string_view kQa = "\u17A2";
constexpr std::string_view kSignSamyokSannya = "\u17D0";
// Keys longer than this are not formed by joining pieces.
constexpr std::size_t kMaxJoinedKey = 4;
constexpr std::size_t kMinCap = 32;

constexpr bool is_consonant(char32_t c) { return c >= 0x1780 && c <= 0x17A2; }
// The ranges leave out U+17B4 and U+17B5 but take in the coeng sign U+17D2.
constexpr bool is_vowel_or_sign(char32_t c) {
  return (c >= 0x17A3 && c <= 0x17B3) || (c >= 0x17B6 && c <= 0x17D3);
}
bool is_vowel_letter(char c) { return std::string_view("aeiou").find(c) != std::string_view::npos; }

// Needs at least one character, since chars[0] is read unchecked; parse_line rejects empty text
// first. Coeng plus consonant is tested up front because neither later test would accept it. A
// leading consonant decides the kind whatever follows it, while a vowel text must consist of
// vowels and signs throughout.
std::optional<CharacterKind> classify(std::u32string_view chars) {
  if (chars.size() >= 2 && chars[0] == kCoeng && is_consonant(chars[1])) {
    return CharacterKind::Subscript;
  }
  if (is_consonant(chars[0])) return CharacterKind::Consonant;
  if (std::all_of(chars.begin(), chars.end(), is_vowel_or_sign)) return CharacterKind::Vowel;
  return std::nullopt;
}

void add_key(std::vector<std::string>& keys, std::string key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// Pieces, then their running concatenations, then adjacent pairs; joined keys
// stop at four characters.
std::vector<std::string> keys_from_relation(std::string_view inner) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = inner.find(',', start);
    const std::string_view raw =
        inner.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                            : comma - start);
    std::string piece = normalize_roman_piece(raw);
    // Pieces that normalise to nothing are dropped, so "a,,b" makes a and b neighbours and yields
    // the joined key "ab".
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // For "k,h,o" the pieces give k, h and o, the running joins add kh and kho, and the pairs add
  // ho; repeats of k and kh are ignored.
  std::vector<std::string> keys;
  for (const std::string& p : pieces) add_key(keys, p);
  std::string running;
  for (const std::string& p : pieces) {
    running += p;
    // The running text only grows, so once it passes the limit no later join can fit. A single
    // piece longer than the limit is still a key, added by the loop above.
    if (running.size() > kMaxJoinedKey) break;
    add_key(keys, running);
  }
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    std::string pair = pieces[i] + pieces[i + 1];
    if (pair.size() <= kMaxJoinedKey) add_key(keys, std::move(pair));
  }
  return keys;
}

std::optional<CharacterRelationEntry> parse_line(std::string_view line) {
  // The first comma ends the Khmer text; later commas belong to the bracketed key list.
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view text = vanterol_support::trim_white_space(line.substr(0, comma));
  if (text.empty()) return std::nullopt;
  const std::optional<std::u32string> chars = vanterol_support::decode_utf8(text);
  if (!chars) return std::nullopt;
  const std::optional<CharacterKind> kind = classify(*chars);
  if (!kind) return std::nullopt;

  const std::string_view relation = vanterol_support::trim_white_space(line.substr(comma + 1));
  // The size test comes first: it keeps front and back off an empty view, and keeps size minus two
  // from wrapping below.
  if (relation.size() < 2 || relation.front() != '[' || relation.back() != ']') {
    return std::nullopt;
  }
  std::vector<std::string> keys = keys_from_relation(relation.substr(1, relation.size() - 2));
  if (keys.empty()) return std::nullopt;
  return CharacterRelationEntry{std::string(text), std::move(keys), *kind};
}

bool is_single_consonant(std::string_view text) {
  std::size_t pos = 0;
  const std::optional<char32_t> c = vanterol_support::decode_one(text, pos);
  // The whole text must be one scalar, so a consonant followed by further characters gets no
  // derived subscript.
  return c && pos == text.size() && is_consonant(*c);
}

// The preferred kind leads and the other two follow in a set order. The result steers both the
// gathering of candidates and the final ranking.
std::array<CharacterKind, 3> kind_order(CharacterKind preferred) {
  using K = CharacterKind;
  switch (preferred) {
    case K::Vowel: return {K::Vowel, K::Subscript, K::Consonant};
    case K::Subscript: return {K::Subscript, K::Vowel, K::Consonant};
    case K::Consonant: break;
  }
  return {K::Consonant, K::Vowel, K::Subscript};
}

ManualComposeCandidate make_candidate(std::string_view roman, std::string_view text,
                                      std::int32_t score, CharacterKind kind) {
  return ManualComposeCandidate{std::string(roman), std::string(text), std::string(text), score,
                                kind};
}

constexpr std::string_view kVowelSignsAfterVowel[] = {
    "\u17B6", "\u17B7", "\u17B8", "\u17B9", "\u17BA", "\u17BB", "\u17BC",       "\u17BD",
    "\u17C1", "\u17C2", "\u17C3", "\u17C4", "\u17C5", "\u17C4\u17C7", "\u17C7",
};
constexpr std::string_view kVowelSignsOtherwise[] = {
    "\u17B9", "\u17B7", "\u17B8", "\u17BB", "\u17BC", "\u17CA",
};
constexpr std::string_view kVowelsForA[] = {
    "\u17B6", "\u17C4", "\u17C5", "\u17C4\u17C7", "\u17C7",
    "\u17C2", "\u17C3", "\u17C1", "\u17AF",       "\u17A2\u17B6",
};

// The piece must not be empty. The general signs carry an empty roman, which costs them 24 in
// rerank_context_bonus: 6 becomes -18 and 7 becomes -17, so they rank below any table match of
// their kind, which starts at 100.
std::vector<ManualComposeCandidate> fixed_vowels(std::string_view piece) {
  std::vector<ManualComposeCandidate> out;
  if (is_vowel_letter(piece.front())) {
    for (std::string_view sign : kVowelSignsAfterVowel) {
      out.push_back(make_candidate("", sign, 6, CharacterKind::Vowel));
    }
  } else {
    for (std::string_view sign : kVowelSignsOtherwise) {
      out.push_back(make_candidate("", sign, 7, CharacterKind::Vowel));
    }
  }
  if (piece == "a") {
    for (std::string_view text : kVowelsForA) {
      out.push_back(make_candidate("a", text, 10, CharacterKind::Vowel));
    }
  }
  return out;
}

bool by_score_then_output(const ManualComposeCandidate& a, const ManualComposeCandidate& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.output < b.output;
}

// Applies to pieces that start with a vowel letter and looks at that letter alone: "ab" is matched
// as "a" against consonant entries that list "a" as a key. U+17A2 scores 40, and its later context
// bonus of 80 makes 120, against 14 for the others.
std::vector<ManualComposeCandidate> fixed_consonants(std::string_view piece) {
  std::vector<ManualComposeCandidate> out;
  if (!is_vowel_letter(piece.front())) return out;
  const std::string letter(1, piece.front());
  std::unordered_set<std::string_view> seen;
  for (const CharacterRelationEntry& e : relation_entries()) {
    if (e.kind != CharacterKind::Consonant) continue;
    if (std::find(e.keys.begin(), e.keys.end(), letter) == e.keys.end()) continue;
    if (!seen.insert(e.text).second) continue;
    out.push_back(make_candidate(letter, e.text, e.text == kQa ? 40 : 14, e.kind));
  }
  std::stable_sort(out.begin(), out.end(), by_score_then_output);
  return out;
}

std::optional<ManualComposeCandidate> prefix_match(const CharacterRelationEntry& e,
                                                   std::string_view piece) {
  const std::string* best = nullptr;
  for (const std::string& key : e.keys) {
    // The key must be a prefix of the piece, not the reverse: typing "k" does not match the key
    // "kh".
    if (key.empty() || !piece.starts_with(key)) continue;
    if (best == nullptr || key.size() >= best->size()) best = &key;  // ties: the later key
  }
  if (best == nullptr) return std::nullopt;
  const auto len = static_cast<std::int32_t>(best->size());
  // Key length dominates the score: for the piece "kh", the key "kh" gives 200 + 40 = 240 and the
  // key "k" gives 100.
  return make_candidate(*best, e.text, 100 * len + (*best == piece ? 40 : 0), e.kind);
}

std::vector<ManualComposeCandidate> prefix_candidates(CharacterKind kind, std::string_view piece,
                                                      std::size_t cap) {
  std::vector<ManualComposeCandidate> matches;
  for (const CharacterRelationEntry& e : relation_entries()) {
    if (e.kind != kind) continue;
    if (auto c = prefix_match(e, piece)) matches.push_back(std::move(*c));
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const ManualComposeCandidate& a, const ManualComposeCandidate& b) {
                     if (a.score != b.score) return a.score > b.score;
                     if (a.roman.size() != b.roman.size()) return a.roman.size() > b.roman.size();
                     return a.output < b.output;
                   });
  std::vector<ManualComposeCandidate> reduced;
  std::unordered_set<std::string> seen;
  for (ManualComposeCandidate& c : matches) {
    // The matches are already sorted, so the cap keeps the best ones, and it counts distinct
    // outputs rather than raw matches.
    if (reduced.size() >= cap) break;
    if (seen.insert(c.output).second) reduced.push_back(std::move(c));
  }
  return reduced;
}

}  // namespace

std::string normalize_roman_piece(std::string_view text) {
  // Dropping every non-ASCII byte and all white space also covers trimming.
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Explicit ASCII ranges keep the result independent of the locale. Punctuation is dropped as
    // well: " Kh-1" becomes "kh1".
    if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch == '_') {
      out.push_back(ch);
    } else if (ch >= 'A' && ch <= 'Z') {
      out.push_back(static_cast<char>(ch - 'A' + 'a'));
    }
  }
  return out;
}

// The first candidate with a given output wins, so the order of calls matters. The cap applies to
// the whole result, not to the incoming part; a result already at the cap gains nothing.
void append_deduped_candidates(std::vector<ManualComposeCandidate>& result,
                               std::vector<ManualComposeCandidate> incoming, std::size_t cap) {
  std::unordered_set<std::string> seen;
  for (const ManualComposeCandidate& c : result) seen.insert(c.output);
  for (ManualComposeCandidate& c : incoming) {
    if (result.size() >= cap) break;
    if (!seen.insert(c.output).second) continue;
    result.push_back(std::move(c));
  }
}

// The bonus is used for ordering alone and is not written back to the candidate's score.
std::int32_t rerank_context_bonus(std::string_view piece, const ManualComposeCandidate& candidate) {
  std::int32_t bonus = candidate.roman.empty() ? -24 : 0;
  const char first = piece.empty() ? '\0' : piece.front();
  if (candidate.kind == CharacterKind::Vowel && candidate.output == kSignSamyokSannya &&
      first != '\0' && std::string_view("bcghlmnpstv").find(first) != std::string_view::npos) {
    // Large enough to lift a partial one-letter match, 100 + 120 = 220, above a partial two-letter
    // match at 200.
    bonus += 120;
  }
  if (candidate.kind == CharacterKind::Consonant && candidate.output == kQa && first != '\0' &&
      is_vowel_letter(first)) {
    bonus += 80;
  }
  return bonus;
}

// Works in two passes: the first collects the texts of all valid rows, the second derives
// subscripts. A subscript row anywhere in the table, even below its consonant, therefore
// suppresses the derived one. The first line is dropped as a header whatever it holds, and rows
// that parse_line rejects are skipped.
std::vector<CharacterRelationEntry> parse_relation_entries(std::string_view table) {
  std::vector<CharacterRelationEntry> parsed;
  std::unordered_set<std::string> texts;
  std::size_t start = 0;
  bool header = true;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      header = false;
      continue;
    }
    if (auto entry = parse_line(line)) {
      texts.insert(entry->text);
      parsed.push_back(std::move(*entry));
    }
  }

  std::vector<CharacterRelationEntry> out;
  out.reserve(parsed.size() * 2);
  for (CharacterRelationEntry& e : parsed) {
    std::optional<CharacterRelationEntry> subscript;
    if (e.kind == CharacterKind::Consonant && is_single_consonant(e.text)) {
      // Built before the entry is moved into the output, because the text and keys are copied from
      // it.
      std::string text = std::string(kCoengUtf8) + e.text;
      if (!texts.contains(text)) {
        subscript = CharacterRelationEntry{std::move(text), e.keys, CharacterKind::Subscript};
      }
    }
    out.push_back(std::move(e));
    if (subscript) out.push_back(std::move(*subscript));
  }
  return out;
}

const std::vector<CharacterRelationEntry>& relation_entries() {
  // Process-wide, built once on first use; the language makes that thread-safe.
  static const std::vector<CharacterRelationEntry> ENTRIES =
      parse_relation_entries(khmer_text::character_relation_text());
  return ENTRIES;
}

std::vector<ManualComposeCandidate> suggest_manual_character_candidates(std::string_view typed,
                                                                        CharacterKind preferred,
                                                                        std::size_t limit) {
  if (limit == 0) return {};
  const std::string piece = normalize_roman_piece(typed);
  // Input without an ASCII letter, digit or underscore, such as Khmer text, ends here, so the
  // helpers below can read the first character.
  if (piece.empty()) return {};
  // The cap is never below 32, so a limit of 5 may still return up to 32 candidates; a caller that
  // needs exactly the limit must cut the list itself.
  const std::size_t cap = std::max(limit, kMinCap);
  const std::array<CharacterKind, 3> order = kind_order(preferred);

  std::vector<ManualComposeCandidate> result;
  for (CharacterKind kind : order) {
    std::vector<ManualComposeCandidate> fixed;
    if (kind == CharacterKind::Vowel) fixed = fixed_vowels(piece);
    if (kind == CharacterKind::Consonant) fixed = fixed_consonants(piece);
    // Fixed suggestions go in before table matches, so on a shared output the fixed one stays.
    // Earlier kinds may use up the cap and leave no room for later ones.
    append_deduped_candidates(result, std::move(fixed), cap);
    append_deduped_candidates(result, prefix_candidates(kind, piece, cap), cap);
  }

  auto rank = [&](CharacterKind kind) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), kind) - order.begin());
  };
  std::stable_sort(result.begin(), result.end(),
                   [&](const ManualComposeCandidate& a, const ManualComposeCandidate& b) {
                     const std::size_t ra = rank(a.kind), rb = rank(b.kind);
                     // Kind is compared before score, so a bonus can move a candidate within its
                     // kind but never past another kind.
                     if (ra != rb) return ra < rb;
                     const std::int64_t sa =
                         std::int64_t{a.score} + rerank_context_bonus(piece, a);
                     const std::int64_t sb =
                         std::int64_t{b.score} + rerank_context_bonus(piece, b);
                     if (sa != sb) return sa > sb;
                     if (a.roman.size() != b.roman.size()) return a.roman.size() > b.roman.size();
                     return a.output < b.output;
                   });
  return result;
}

}  // namespace vanterol_core::decoder
