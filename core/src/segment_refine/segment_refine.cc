#include "vanterol/core/segment_refine/segment_refine.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::segment_refine {

namespace vs = vanterol_support;

std::string SegmentedChoice::selected_text() const {
  if (candidates.empty()) return {};
  return selected < candidates.size() ? candidates[selected] : candidates.front();
}

std::string SegmentedSession::composed_text() const {
  std::string out;
  for (const auto& choice : choices) out += choice.selected_text();
  return out;
}

std::vector<std::string> SegmentedSession::focused_candidates() const {
  return focused < choices.size() ? choices[focused].candidates : std::vector<std::string>{};
}

std::string slice_chars(std::string_view text, std::size_t start, std::size_t end) {
  if (start >= end) return {};
  return std::string(vs::slice_scalars(text, start, end));
}

std::size_t char_len(std::string_view text) { return vs::scalar_count(text); }

bool move_session_focus(SegmentedSession& session, long long delta) {
  const std::size_t n = session.choices.size();
  if (n < 2) return false;
  // focused + delta, saturating, then clamped; a focus already out of range
  // moves from where it is, not from the last choice.
  const std::size_t old = session.focused;
  std::size_t next = old;
  if (delta < 0) {
    const auto back = static_cast<unsigned long long>(-(delta + 1)) + 1;
    next = back > old ? 0 : old - static_cast<std::size_t>(back);
  } else {
    const auto ahead = static_cast<unsigned long long>(delta);
    next = ahead > SIZE_MAX - old ? SIZE_MAX : old + static_cast<std::size_t>(ahead);
  }
  session.focused = std::min(next, n - 1);
  return session.focused != old;
}

namespace {

// Splits at runs of White_Space; returns the words and whether every word
// holds a Khmer character.
bool split_khmer_words(std::string_view text, std::vector<std::string_view>& words) {
  bool all_khmer = true;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  bool word_has_khmer = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = vs::decode_one(text, pos);
    if (!c) {
      pos = at + 1;  // stray byte: part of a word, not Khmer
      if (word_start == std::string_view::npos) word_start = at, word_has_khmer = false;
      continue;
    }
    if (vs::is_white_space(*c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, at - word_start));
        all_khmer = all_khmer && word_has_khmer;
        word_start = std::string_view::npos;
      }
      continue;
    }
    if (word_start == std::string_view::npos) word_start = at, word_has_khmer = false;
    word_has_khmer = word_has_khmer || vs::is_khmer_or_symbol(*c);
  }
  if (word_start != std::string_view::npos) {
    words.push_back(text.substr(word_start));
    all_khmer = all_khmer && word_has_khmer;
  }
  return all_khmer;
}

// The bytes that can start a White_Space character: tab to carriage return,
// space, and the lead bytes of U+0085/U+00A0, of U+2000..U+205F and of
// U+3000. U+1680 starts with 0xE1 like every Khmer letter, so its second
// byte 0x9A stands for it, checked against the byte before.
constexpr std::array<bool, 256> kWhiteSpaceBytes = [] {
  std::array<bool, 256> bytes{};
  for (unsigned b = 0x09; b <= 0x0D; ++b) bytes[b] = true;
  for (unsigned b : {0x20u, 0xC2u, 0xE2u, 0xE3u, 0x9Au}) bytes[b] = true;
  return bytes;
}();

// False when no character of `text` can be White_Space. Every suggestion is
// checked at every key, and nearly none holds a space; decoding them char by
// char is what costs.
bool may_hold_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!kWhiteSpaceBytes[b]) continue;
    if (b != 0x9A || (i > 0 && static_cast<unsigned char>(text[i - 1]) == 0xE1)) return true;
  }
  return false;
}

std::string joined_khmer_words(std::string_view text) {
  std::vector<std::string_view> words;
  const bool all_khmer = split_khmer_words(text, words);
  if (words.size() < 2 || !all_khmer) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (auto w : words) out += w;
  return out;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = vs::decode_one(text, pos);
    if (!c) {
      pos = at + 1;
      out.push_back(text[at]);
      continue;
    }
    if (!vs::is_white_space(*c)) out.append(text.substr(at, pos - at));
  }
  return out;
}

}  // namespace

std::string connect_khmer_display(std::string_view text) {
  if (!may_hold_white_space(text)) return std::string(text);
  return joined_khmer_words(text);
}

std::string normalized_suggestion_key(std::string_view text) {
  // Without white space every byte is kept as it is.
  if (!may_hold_white_space(text)) return std::string(text);
  return without_white_space(text);
}

bool KeySet::insert(std::string_view key) {
  if (contains(key)) return false;
  if (count_ < kScanned) {
    scanned_[count_++] = key;
  } else {
    if (hashed_.empty()) hashed_.insert(scanned_.begin(), scanned_.end());
    hashed_.insert(key);
  }
  return true;
}

bool KeySet::contains(std::string_view key) const {
  if (!hashed_.empty()) return hashed_.contains(key);
  const auto end = scanned_.begin() + static_cast<std::ptrdiff_t>(count_);
  return std::find(scanned_.begin(), end, key) != end;
}

std::string_view SuggestionKeys::of(std::string_view text) {
  if (!may_hold_white_space(text)) return text;
  // Only texts with white space need a key of their own; a list, not a
  // vector, so that the keys already handed out stay where they are.
  return spaced_.emplace_front(without_white_space(text));
}

std::vector<std::string> normalize_visible_suggestions(std::vector<std::string> suggestions) {
  // The display forms replace the texts in place, first occurrences moved
  // down over the repeats. A key views its display form, which stays put once
  // in its slot, or (white space) a key of its own.
  SuggestionKeys keys;
  KeySet seen;
  std::size_t kept = 0;
  for (auto& s : suggestions) {
    const bool spaced = may_hold_white_space(s);
    if (spaced) s = joined_khmer_words(s);
    std::string& slot = suggestions[kept];
    if (&slot != &s) slot = std::move(s);
    if (seen.insert(spaced ? keys.of(slot) : std::string_view(slot))) ++kept;
  }
  suggestions.resize(kept);
  return suggestions;
}

std::vector<std::pair<std::string, std::string>> observation_segment_pairs(
    const decoder::observer::ShadowObservation& observation) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!observation.weighted_segments.empty()) {
    for (const auto& s : observation.weighted_segments) pairs.emplace_back(s.input, s.output);
    return pairs;
  }
  for (const auto& preview : observation.weighted_segment_previews) {
    const auto at = preview.find("=>");
    if (at == std::string::npos) continue;
    pairs.emplace_back(preview.substr(0, at), preview.substr(at + 2));
  }
  return pairs;
}

}  // namespace vanterol_core::segment_refine
