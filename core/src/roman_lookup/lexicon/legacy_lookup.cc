// The legacy lookup: a romanised text to ranked Khmer candidates.
#include "vanterol/core/roman_lookup/lexicon/legacy_lookup.h"

#include <algorithm>
#include <array>

#include "roman_lookup/lexicon/text_chars.h"
#include "vanterol/core/roman_lookup/lexicon/legacy_data.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

namespace sec = image_section;

namespace {

// Similar and prefix keys gathered per lookup.
constexpr std::size_t kMaxRomanKeys = 20;
// Keys this short also get the starter letters.
constexpr std::size_t kMaxStarterKeyChars = 3;
constexpr std::size_t kPrefixChars = 3;

constexpr std::array<std::string_view, 6> kLonePeriod{
    "\u17D4", "\u17D5", ".", "?", "!", "\u2026",
};

constexpr std::array<KeycapRow, 24> kKeycaps{{
    {'1', "\u17E1"}, {'!', "!"},       {'2', "\u17E2"}, {'@', "\u17D7"}, {'"', "\u17D7"},
    {'3', "\u17E3"}, {'#', "\u17CA"},  {'4', "\u17E4"}, {'$', "\u17DB"}, {'5', "\u17E5"},
    {'%', "\u17D0"}, {'\'', "\u17D0"}, {'6', "\u17E6"}, {'^', "\u17CC"}, {'=', "\u17CC"},
    {'7', "\u17E7"}, {'&', "\u17CD"},  {'8', "\u17E8"}, {'*', "\u17CF"}, {'9', "\u17E9"},
    {'(', "\u17CE"}, {'0', "\u17E0"},  {')', "\u17D1"}, {'~', ")"},
}};

constexpr std::array<StarterLetter, 39> kStarterLetters{{
    {"k", "\u1780"},
    {"kh", "\u1781"},
    {"g", "\u1782"},
    {"gh", "\u1783"},
    {"ng", "\u1784"},
    {"ch", "\u1785"},
    {"chh", "\u1786"},
    {"j", "\u1787"},
    {"jh", "\u1788"},
    {"nh", "\u1789"},
    {"d", "\u178A"},
    {"dd", "\u178C"},
    {"ddh", "\u178D"},
    {"n", "\u178E"},
    {"t", "\u178F"},
    {"th", "\u1790"},
    {"tt", "\u1791"},
    {"tth", "\u1792"},
    {"n", "\u1793"},
    {"b", "\u1794"},
    {"bh", "\u1795"},
    {"p", "\u1796"},
    {"ph", "\u1797"},
    {"m", "\u1798"},
    {"y", "\u1799"},
    {"r", "\u179A"},
    {"l", "\u179B"},
    {"v", "\u179C"},
    {"s", "\u179F"},
    {"h", "\u17A0"},
    {"l", "\u17A1"},
    {"or", "\u17A2"},
    {"a", "\u17A2"},
    {"aa", "\u17A2\u17B6"},
    {"ae", "\u17AF"},
    {"ao", "\u17B1"},
    {"av", "\u17A2\u17B6\u179C"},
    {"o", "\u17A2\u17BC\u1793"},
    {"ngg", "\u1784\u17C9"},
}};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_pass_through_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether normalize(roman) begins with `key`, without building the
// normalised text while the roman key is ASCII (the common case).
bool normalized_starts_with(std::string_view roman, std::string_view key) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (j < key.size()) {
    if (i >= roman.size()) return false;
    const char c = roman[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Lower-casing maps each character on its own, so the rest can be
      // normalised apart from the ASCII part already compared.
      return normalization::normalize(roman.substr(i)).starts_with(key.substr(j));
    }
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    if (lower != key[j]) return false;
    ++i;
    ++j;
  }
  return true;
}

// Whether normalize(roman) is `key`, without building it for an ASCII
// roman key, whose lower-case form has its length.
bool normalizes_to(std::string_view roman, std::string_view key) {
  const bool ascii = std::all_of(roman.begin(), roman.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return normalization::normalize(roman) == key;
  return roman.size() == key.size() && normalized_starts_with(roman, key);
}

// The roman keys of a lookup with their seen set (a list this short is
// faster to scan than to hash).
class RomanKeys {
 public:
  RomanKeys() { keys_.reserve(kMaxRomanKeys); }
  bool full() const { return keys_.size() >= kMaxRomanKeys; }
  void add(std::string_view key) {
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
  }
  const std::vector<std::string_view>& keys() const { return keys_; }

 private:
  // Views of the fuzzy matches or of the model's keys, both outliving the lookup.
  std::vector<std::string_view> keys_;
};

// First record of the image's roman key table (section 10) whose key is not
// below `probe`; nothing on an image fault.
std::optional<std::uint64_t> roman_table_lower_bound(const DictionaryImageView& image,
                                                     std::string_view probe) {
  const ImageBytes table = image.section(sec::kLegacyRomanKeys);
  std::uint64_t low = 0;
  std::uint64_t high = table.size() / kKeyRecordSize;
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    auto id = image_record_field(table, mid, kKeyRecordSize, 0);
    if (!id) return std::nullopt;
    auto text = image.string(*id);
    if (!text) return std::nullopt;
    if (compare_image_keys(*text, probe) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// The roman keys filed under `prefix` in the image's prefix table whose
// normalised form begins with `key`, added until the list is full. A short
// prefix files thousands of keys, so they are resolved one at a time and
// only as far as needed. False when the prefix is not filed or the image
// fails (then nothing is added).
bool append_filed_image_keys(const DictionaryImageView& image, std::string_view prefix,
                             std::string_view key, RomanKeys& out) {
  auto filed = image.lookup_key(image.section(sec::kLegacyPrefixKeys),
                                image.section(sec::kLegacyPrefixPostings), prefix);
  if (!filed || !*filed) return false;
  const std::size_t wanted = kMaxRomanKeys + out.keys().size();
  std::vector<std::string_view> kept;
  while (kept.size() < wanted) {
    const auto id = (*filed)->next();
    if (!id) break;
    auto roman = image.string(*id);
    if (!roman) return false;
    if (normalized_starts_with(*roman, key)) kept.push_back(*roman);
  }
  for (std::string_view roman : kept) {
    if (out.full()) break;
    out.add(roman);
  }
  return true;
}

// The prefix fallback over every roman key of the image, in table order:
// keeps the keys whose normalised form begins with `key`. A key's normalised
// form begins with the lower-case form of its first character, and ASCII
// characters lower-case to ASCII, so for an ASCII first byte only the runs of
// keys that begin with that byte (or its capital) and the keys that begin
// with a non-ASCII character can match; the table is sorted by bytes, so
// those runs are found by binary search and come in table order. Any image
// fault empties the whole list.
void append_image_keys_with_prefix(const DictionaryImageView& image, std::string_view key,
                                   RomanKeys& out) {
  const ImageBytes table = image.section(sec::kLegacyRomanKeys);
  const auto first = static_cast<unsigned char>(key.front());
  std::array<char, 4> starts{};
  std::size_t start_count = 0;
  if (first < 0x80) {
    if (first >= 'a' && first <= 'z') starts[start_count++] = static_cast<char>(first - 'a' + 'A');
    starts[start_count++] = static_cast<char>(first);
  }
  struct Run {
    std::uint64_t begin, end;
  };
  std::array<Run, 3> runs{};
  std::size_t run_count = 0;
  for (std::size_t i = 0; i < start_count; ++i) {
    const char next = static_cast<char>(static_cast<unsigned char>(starts[i]) + 1);
    auto begin = roman_table_lower_bound(image, std::string_view(&starts[i], 1));
    auto end = roman_table_lower_bound(image, std::string_view(&next, 1));
    if (!begin || !end) return;
    runs[run_count++] = {*begin, *end};
  }
  const char non_ascii = static_cast<char>(0x80);
  auto tail = roman_table_lower_bound(image, std::string_view(&non_ascii, 1));
  if (!tail) return;
  runs[run_count++] = {*tail, table.size() / kKeyRecordSize};

  // Enough to fill the list whatever is already seen.
  const std::size_t wanted = kMaxRomanKeys + out.keys().size();
  std::vector<std::string_view> kept;
  for (std::size_t r = 0; r < run_count && kept.size() < wanted; ++r) {
    for (std::uint64_t i = runs[r].begin; i < runs[r].end && kept.size() < wanted; ++i) {
      auto id = image_record_field(table, i, kKeyRecordSize, 0);
      if (!id) return;
      auto roman = image.string(*id);
      if (!roman) return;
      if (normalized_starts_with(*roman, key)) kept.push_back(*roman);
    }
  }
  for (std::string_view roman : kept) {
    if (out.full()) break;
    out.add(roman);
  }
}

}  // namespace

bool candidate_comes_first(const CandidateMeta& a, const CandidateMeta& b) {
  if (a.exact != b.exact) return a.exact;
  if (a.exact) {
    if (a.frequency != b.frequency) return a.frequency > b.frequency;
    if (a.target_chars != b.target_chars) return a.target_chars < b.target_chars;
    if (a.roman_chars != b.roman_chars) return a.roman_chars < b.roman_chars;
  } else {
    if (a.target_chars != b.target_chars) return a.target_chars < b.target_chars;
    if (a.roman_chars != b.roman_chars) return a.roman_chars < b.roman_chars;
    if (a.frequency != b.frequency) return a.frequency > b.frequency;
  }
  return a.order < b.order;
}

CandidateMeta* listed_meta(CandidateList& list, std::string_view text) {
  for (auto& [listed, meta] : list) {
    if (listed == text) return &meta;
  }
  return nullptr;
}

void push_candidate(CandidateList& list, CandidateMeta* listed, std::string_view text,
                    const CandidateMeta& meta) {
  if (listed == nullptr) {
    list.emplace_back(text, meta);
  } else if (candidate_comes_first(meta, *listed)) {
    *listed = meta;
  }
}

std::span<const std::string_view> lone_period_candidates() { return kLonePeriod; }

std::span<const KeycapRow> keycap_table() { return kKeycaps; }

std::optional<std::string_view> keycap_result(char input) {
  for (const KeycapRow& row : kKeycaps) {
    if (row.input == input) return row.result;
  }
  return std::nullopt;
}

std::span<const StarterLetter> starter_letters() { return kStarterLetters; }

RankedCandidates LegacyData::ranked_candidates(const std::string& key, std::size_t limit) const {
  const std::size_t key_chars = text_chars::count(key);

  // Roman keys that resemble the input, then keys that extend its prefix.
  RomanKeys romans;
  const auto similar = search_index.search(key);
  for (std::size_t i = 0; i < similar.size() && i < kMaxRomanKeys; ++i) romans.add(similar[i].second);
  if (key_chars < 2 || similar.empty()) {
    const std::string_view prefix =
        std::string_view(key).substr(0, text_chars::prefix_bytes(key, kPrefixChars));
    if (dictionary_image) {
      if (!append_filed_image_keys(*dictionary_image, prefix, key, romans)) {
        append_image_keys_with_prefix(*dictionary_image, key, romans);
      }
    } else if (auto filed = prefix_romans.find(prefix); filed != prefix_romans.end()) {
      for (const std::string& roman : filed->second) {
        if (romans.full()) break;
        if (normalized_for_roman(roman).starts_with(key)) romans.add(roman);
      }
    }
    // In owned mode an unfiled prefix needs no walk over every roman key:
    // each key files the first one to three characters of its own normalised
    // form, so no key can begin with a prefix that is not filed.
  }

  CandidateList list;
  std::size_t order = 0;
  // A text listed already keeps its frequency and length: both depend on
  // the text alone.
  const auto offer = [&](std::string_view text, bool exact, std::size_t roman_chars) {
    CandidateMeta* seen = listed_meta(list, text);
    push_candidate(list, seen, text,
                   {.exact = exact,
                    .frequency = seen ? seen->frequency : target_frequency_for(text),
                    .target_chars = seen ? seen->target_chars : text_chars::count(text),
                    .roman_chars = roman_chars,
                    .order = order++});
  };

  if (key_chars <= kMaxStarterKeyChars) {
    for (const StarterLetter& row : kStarterLetters) {
      if (row.roman == key) offer(row.khmer, true, text_chars::count(row.roman));
    }
  }

  // Offers targets until the list holds `limit` texts; false once it does.
  const auto offer_all = [&](const auto& targets, bool exact, std::size_t roman_chars) {
    for (std::string_view target : targets) {
      offer(target, exact, roman_chars);
      if (list.size() >= limit) return false;
    }
    return list.size() < limit;
  };
  std::vector<std::string_view> filed;  // one buffer for every key's targets
  for (std::string_view roman : romans.keys()) {
    const bool exact =
        dictionary_image ? normalizes_to(roman, key) : normalized_for_roman(roman) == key;
    const std::size_t roman_chars = text_chars::count(roman);
    bool more;
    if (dictionary_image) {
      // An absent key or an image fault leaves no targets.
      (void)dictionary_image->read_string_values(dictionary_image->section(sec::kLegacyRomanKeys),
                                                 dictionary_image->section(sec::kLegacyRomanPostings),
                                                 roman, filed);
      more = offer_all(filed, exact, roman_chars);
    } else {
      const auto owned = roman_targets.find(roman);
      more = owned == roman_targets.end() ? list.size() < limit
                                          : offer_all(owned->second, exact, roman_chars);
    }
    if (!more) break;
  }
  return list;
}

std::vector<std::string> LegacyData::suggest_with_limit(std::string_view input,
                                                        const HistoryMap& history,
                                                        std::size_t limit) const {
  std::string_view typed = input;
  if (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);

  // Fixed answers: the whole result, whatever the limit.
  if (typed == ".") return {kLonePeriod.begin(), kLonePeriod.end()};
  if (!typed.empty() && std::all_of(typed.begin(), typed.end(), [](char c) { return is_ascii_digit(c); })) {
    std::string digits;
    for (char c : typed) vanterol_support::append_utf8(digits, static_cast<char32_t>(0x17E0 + (c - '0')));
    return {std::move(digits)};
  }
  if (typed.size() == 1) {
    if (auto keycap = keycap_result(typed.front())) return {std::string(*keycap)};
  }

  const std::string key = normalization::normalize(typed);
  if (key.empty()) return {};
  LookupMemo::Answer remembered = lookup_memo.find(key, limit);
  if (!remembered) {
    remembered = std::make_shared<const RankedCandidates>(ranked_candidates(key, limit));
    lookup_memo.remember(key, limit, remembered);
  }
  const RankedCandidates& results = *remembered;

  // Commit history first, then the candidate order.
  struct Ranked {
    std::uint64_t history;
    const CandidateMeta* meta;
    std::string_view text;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(results.size());
  std::string word;  // the history's key type, one buffer for every lookup
  for (const auto& [text, meta] : results) {
    std::uint64_t count = 0;
    if (!history.empty()) {
      word.assign(text);
      if (const auto h = history.find(word); h != history.end()) count = h->second;
    }
    ranked.push_back({count, &meta, text});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.history != b.history) return a.history > b.history;
    return candidate_comes_first(*a.meta, *b.meta);
  });
  std::vector<std::string> out;
  out.reserve(std::min(ranked.size(), limit) + 1);
  for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) out.emplace_back(ranked[i].text);

  // Plain ASCII input is offered back, as typed, last.
  if (limit != 0 && !typed.empty() && std::all_of(typed.begin(), typed.end(), is_pass_through_char)) {
    out.erase(std::remove(out.begin(), out.end(), typed), out.end());
    if (out.size() >= limit) out.resize(limit - 1);
    out.emplace_back(typed);
  }
  return out;
}

}  // namespace vanterol_core::roman_lookup
