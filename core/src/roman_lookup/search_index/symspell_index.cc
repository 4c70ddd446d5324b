// The symmetric-delete index: every key filed under itself and each text
// with one or two of its characters deleted, so that a query meets the keys
// within two edits through the delete keys the two share; the keys met are
// scored by edit-distance similarity.
#include <algorithm>

#include "search_index_internal.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"

namespace vanterol_core::roman_lookup::search_index {

namespace {

using detail::decode_chars;
using detail::total_order_key;

// Keys and queries longer than this take no deletions in the symmetric-delete
// index and so match only exactly: their delete keys grow with the square of
// the length (a 10,000-character line would need 50 million of them).
constexpr std::size_t kMaxDeleteChars = 256;

// Delete keys of already decoded characters into `out`, sorted and distinct.
void delete_keys_of(std::string_view text, std::u32string_view chars, std::size_t max_deletions,
                    std::vector<std::string>& out) {
  out.clear();
  out.emplace_back(text);
  const std::span<const char32_t> span(chars.data(), chars.size());
  if (max_deletions >= 1) {
    for (std::size_t i = 0; i < chars.size(); ++i) out.push_back(chars_without(span, i, false, 0));
  }
  if (max_deletions >= 2) {
    for (std::size_t i = 0; i < chars.size(); ++i) {
      for (std::size_t j = i + 1; j < chars.size(); ++j) {
        out.push_back(chars_without(span, i, true, j));
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace


std::string chars_without(std::span<const char32_t> chars, std::size_t skip, bool skip_second,
                          std::size_t second) {
  std::string out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i == skip || (skip_second && i == second)) continue;
    detail::append_char(out, chars[i]);
  }
  return out;
}

std::vector<std::string> delete_keys(std::string_view text, std::size_t max_deletions) {
  std::u32string chars;
  decode_chars(text, chars);
  std::vector<std::string> out;
  delete_keys_of(text, chars, max_deletions, out);
  return out;
}

SymSpellIndex SymSpellIndex::build(std::span<const std::string_view> roman_keys,
                                   std::uint8_t use_similarity) {
  SymSpellIndex index;
  index.use_similarity = use_similarity;
  index.item_by_key.reserve(roman_keys.size());
  index.items.reserve(roman_keys.size());
  // Most delete keys are distinct, so their upper bound sizes the map once.
  std::size_t expected_deletes = 0;
  for (std::string_view roman : roman_keys) {
    const auto length =
        static_cast<std::uint64_t>(std::count_if(roman.begin(), roman.end(), [](char c) {
          return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    expected_deletes += static_cast<std::size_t>(
        length > kMaxDeleteChars ? 1 : 1 + length + length * (length - (length > 0)) / 2);
  }
  index.deletes.reserve(expected_deletes);
  std::u32string chars;
  std::vector<std::string> keys;
  for (std::string_view roman : roman_keys) {
    std::string key = normalization::normalize(roman);
    const std::size_t item = index.items.size();
    if (!index.item_by_key.try_emplace(key, item).second) continue;
    decode_chars(key, chars);
    delete_keys_of(key, chars, chars.size() <= kMaxDeleteChars ? index.max_edit_distance : 0, keys);
    for (std::string& delete_key : keys) {
      index.deletes.try_emplace(std::move(delete_key)).first->second.push_back(item);
    }
    index.items.push_back({std::move(key), std::string(roman)});
  }
  return index;
}

std::vector<ScoredKey> SymSpellIndex::search(std::string_view q) const {
  std::vector<std::size_t> candidates;
  if (auto it = item_by_key.find(q); it != item_by_key.end()) candidates.push_back(it->second);
  std::u32string query_chars;
  decode_chars(q, query_chars);
  if (query_chars.size() <= kMaxDeleteChars) {
    std::vector<std::string> keys;
    delete_keys_of(q, query_chars, max_edit_distance, keys);
    for (const std::string& key : keys) {
      auto it = deletes.find(key);
      if (it != deletes.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    }
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  struct Scored {
    double score;
    const SymSpellItem* item;
  };
  std::vector<Scored> scored;
  detail::EditScratch scratch;
  for (std::size_t id : candidates) {
    if (id >= items.size()) continue;  // a damaged cached index
    const SymSpellItem& item = items[id];
    if (use_similarity != 0) {
      decode_chars(item.normalized_key, scratch.other);
      const double score = detail::similarity_of(scratch.other, query_chars, scratch.row);
      if (score >= kMinScore) scored.push_back({score, &item});
    } else if (item.normalized_key == q) {
      scored.push_back({1.0, &item});
    }
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    const std::int64_t ka = total_order_key(a.score);
    const std::int64_t kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    if (a.item->normalized_key != b.item->normalized_key) {
      return a.item->normalized_key < b.item->normalized_key;
    }
    return a.item->roman < b.item->roman;
  });

  std::vector<ScoredKey> out;
  out.reserve(scored.size());
  for (const Scored& s : scored) out.emplace_back(s.score, s.item->roman);
  return out;
}

}  // namespace vanterol_core::roman_lookup::search_index
