#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"
#include "vanterol/core/roman_lookup/dict/image_grams.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/unicode.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {

using vanterol_support::store_u32le;

namespace {

// Every table of the image is ordered by this: unsigned bytes, a prefix first.
struct ImageLess {
  bool operator()(std::string_view a, std::string_view b) const {
    return compare_image_keys(a, b) < 0;
  }
};

template <typename V>
using TextMap = std::map<std::string_view, V, ImageLess>;

// The string table: ids in order of first use, each text once.
class StringTable {
 public:
  std::uint32_t id(std::string_view text) {
    auto it = ids_.find(text);
    if (it != ids_.end()) return it->second;
    // A deque never moves its elements, so the views used as keys stay valid.
    const std::string& stored = texts_.emplace_back(text);
    // Past 2^32 - 1 strings the ids would reach the sentinel; the layout step
    // rejects such an image (8 bytes per reference is far beyond 4 GiB).
    const auto next = static_cast<std::uint32_t>(texts_.size() - 1);
    ids_.emplace(stored, next);
    return next;
  }

  // A string that begins or ends another one is not written again: its
  // reference points into the other's bytes. The others are written in id
  // order.
  void write(std::vector<std::uint8_t>& refs, std::vector<std::uint8_t>& bytes) const {
    const std::vector<Within> within = containing_strings();
    std::vector<std::uint32_t> offset(texts_.size());
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      if (within[id].holder != kNone) continue;
      offset[id] = static_cast<std::uint32_t>(bytes.size());
      bytes.insert(bytes.end(), texts_[id].begin(), texts_[id].end());
    }
    refs.reserve(texts_.size() * kStringRefSize);
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      // Holders are longer, so each chain ends at a written string.
      std::size_t at = id;
      std::uint32_t skip = 0;
      while (within[at].holder != kNone) {
        skip += within[at].skip;
        at = within[at].holder;
      }
      const std::size_t ref = refs.size();
      refs.resize(ref + kStringRefSize);
      store_u32le(refs.data() + ref, offset[at] + skip);
      store_u32le(refs.data() + ref + 4, static_cast<std::uint32_t>(texts_[id].size()));
    }
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  // The string whose bytes hold this one, and where in them it starts.
  struct Within {
    std::uint32_t holder = kNone;
    std::uint32_t skip = 0;
  };

  // For each string, a longer one that it begins (its neighbour in byte
  // order) or else one that it ends (its neighbour in reversed byte order).
  // Every string is valid UTF-8, so each lies on character boundaries of its
  // holder.
  std::vector<Within> containing_strings() const {
    std::vector<Within> within(texts_.size());
    std::vector<std::uint32_t> order(texts_.size());
    for (std::size_t id = 0; id < order.size(); ++id) order[id] = static_cast<std::uint32_t>(id);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compare_image_keys(texts_[a], texts_[b]) < 0;
    });
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      if (texts_[order[i + 1]].starts_with(texts_[order[i]])) within[order[i]] = {order[i + 1], 0};
    }
    std::vector<std::string> reversed(texts_.begin(), texts_.end());
    for (std::string& r : reversed) std::reverse(r.begin(), r.end());
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return compare_image_keys(reversed[a], reversed[b]) < 0;
    });
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
      const std::uint32_t a = order[i], b = order[i + 1];
      if (within[a].holder == kNone && reversed[b].starts_with(reversed[a])) {
        within[a] = {b, static_cast<std::uint32_t>(texts_[b].size() - texts_[a].size())};
      }
    }
    return within;
  }

  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  store_u32le(out.data() + at, v);
}

void put(std::vector<std::uint8_t>& out, std::initializer_list<std::uint32_t> vs) {
  for (std::uint32_t v : vs) put(out, v);
}

// Count of 4-byte values written so far, as the next postings start.
std::uint32_t value_index(const std::vector<std::uint8_t>& postings) {
  return static_cast<std::uint32_t>(postings.size() / kPostingSize);
}

// The target split at White_Space, empty pieces dropped.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto c = vanterol_support::decode_one(text, pos);
    if (!c) {
      pos = at + 1;  // input is checked to be UTF-8 before this runs
      continue;
    }
    if (vanterol_support::is_white_space(*c)) {
      if (at > start) words.push_back(text.substr(start, at - start));
      start = pos;
    }
  }
  if (text.size() > start) words.push_back(text.substr(start));
  return words;
}

// Byte lengths of the first one, two and three characters of `key`, as far as
// it is long enough.
std::vector<std::size_t> prefix_lengths(std::string_view key) {
  std::vector<std::size_t> lengths;
  std::size_t pos = 0;
  while (lengths.size() < 3 && pos < key.size()) {
    if (!vanterol_support::decode_one(key, pos)) break;
    lengths.push_back(pos);
  }
  return lengths;
}

// Adjacent character pairs of `key`, repeats kept.
void push_key_grams(TextMap<std::vector<std::uint32_t>>& grams, std::deque<std::string>& owned,
                    std::string_view key, std::uint32_t entry) {
  for_each_key_gram(key, [&](std::string_view gram) {
    auto it = grams.find(gram);
    if (it == grams.end())
      it = grams.emplace(owned.emplace_back(gram), std::vector<std::uint32_t>{}).first;
    it->second.push_back(entry);
  });
}

// A key table and its postings from an ordered map of key -> values.
template <typename Values, typename ToValue>
void write_key_table(const TextMap<Values>& map, StringTable& strings,
                     std::vector<std::uint8_t>& keys, std::vector<std::uint8_t>& postings,
                     ToValue to_value) {
  for (const auto& [key, values] : map) {
    put(keys, {strings.id(key), value_index(postings), static_cast<std::uint32_t>(values.size())});
    for (const auto& v : values) put(postings, to_value(v));
  }
}

// The legacy roman keys (section 10) with their postings (section 11) laid
// over the normalised keys' (section 13): most spellings are their own
// normalised key, or its only spelling, and file the same targets, so their
// records name that key's run; section 11 is section 13 followed by the runs
// of the other spellings, and the image holds the two as one.
void write_roman_table(const TextMap<std::vector<std::string_view>>& by_roman,
                       const TextMap<std::vector<std::string_view>>& by_key, StringTable& strings,
                       const std::vector<std::uint8_t>& normalized_postings,
                       std::vector<std::uint8_t>& keys, std::vector<std::uint8_t>& postings) {
  TextMap<std::uint32_t> key_start;
  std::uint32_t start = 0;
  for (const auto& [key, targets] : by_key) {
    key_start.emplace(key, start);
    start += static_cast<std::uint32_t>(targets.size());
  }
  postings = normalized_postings;
  for (const auto& [roman, targets] : by_roman) {
    const std::string key = image_normalized_key(roman);
    const auto under_key = by_key.find(key);
    const auto count = static_cast<std::uint32_t>(targets.size());
    if (under_key != by_key.end() && under_key->second == targets) {
      put(keys, {strings.id(roman), key_start.at(under_key->first), count});
      continue;
    }
    put(keys, {strings.id(roman), value_index(postings), count});
    for (std::string_view target : targets) put(postings, strings.id(target));
  }
}

bool stats_are_utf8(const CorpusStats& stats) {
  using vanterol_support::is_valid_utf8;
  for (const auto* m : {&stats.word_unigrams, &stats.surface_unigrams, &stats.tag_unigrams}) {
    for (const auto& [k, v] : *m) {
      if (!is_valid_utf8(k)) return false;
    }
  }
  for (const auto* m : {&stats.word_bigrams, &stats.tag_bigrams}) {
    for (const auto& [k, v] : *m) {
      if (!is_valid_utf8(k.first) || !is_valid_utf8(k.second)) return false;
    }
  }
  for (const auto& [word, tag] : stats.dominant_tags) {
    if (!is_valid_utf8(word) || !is_valid_utf8(tag.tag)) return false;
  }
  return true;
}

void write_unigrams(const StringCountMap& counts, StringTable& strings,
                    std::vector<std::uint8_t>& out) {
  std::vector<std::pair<std::string_view, std::uint32_t>> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return ImageLess{}(a.first, b.first); });
  for (const auto& [word, count] : sorted) put(out, {strings.id(word), count});
}

struct Bigram {
  std::string_view first, second;
  std::uint32_t count;
};

bool bigram_less(const Bigram& a, const Bigram& b) {
  const int c = compare_image_keys(a.first, b.first);
  return c != 0 ? c < 0 : compare_image_keys(a.second, b.second) < 0;
}

void write_bigrams(std::vector<Bigram> pairs, StringTable& strings,
                   std::vector<std::uint8_t>& out) {
  std::sort(pairs.begin(), pairs.end(), bigram_less);
  for (const Bigram& p : pairs) put(out, {strings.id(p.first), strings.id(p.second), p.count});
}

void write_bigrams(const PairCountMap& counts, StringTable& strings,
                   std::vector<std::uint8_t>& out) {
  std::vector<Bigram> pairs;
  pairs.reserve(counts.size());
  for (const auto& [k, count] : counts) pairs.push_back({k.first, k.second, count});
  write_bigrams(std::move(pairs), strings, out);
}

// The composer trie: nodes in creation order, each node's children kept in
// insertion order until they are written sorted by code point.
class TrieBuilder {
 public:
  TrieBuilder() : nodes_(1) {}

  void insert(std::string_view key, std::uint32_t frequency) {
    std::uint32_t node = 0;
    for (char32_t c : vanterol_support::to_u32(key)) {
      auto& children = nodes_[node].children;
      auto it = std::find_if(children.begin(), children.end(),
                             [c](const auto& e) { return e.first == c; });
      if (it != children.end()) {
        node = it->second;
        continue;
      }
      const auto child = static_cast<std::uint32_t>(nodes_.size());
      children.emplace_back(c, child);
      nodes_.emplace_back();  // invalidates `children`
      node = child;
    }
    Node& end = nodes_[node];
    end.terminal = true;
    end.max_frequency = std::max(end.max_frequency, frequency);
  }

  void write(std::vector<std::uint8_t>& nodes, std::vector<std::uint8_t>& edges) {
    nodes.reserve(nodes_.size() * kComposerNodeSize);
    edges.reserve((nodes_.size() - 1) * kComposerEdgeSize);
    std::uint32_t next_edge = 0;
    for (Node& n : nodes_) {
      std::sort(n.children.begin(), n.children.end());
      put(nodes, {next_edge, static_cast<std::uint32_t>(n.children.size()), n.terminal ? 1u : 0u,
                  n.max_frequency});
      for (const auto& [c, child] : n.children) put(edges, {static_cast<std::uint32_t>(c), child});
      next_edge += static_cast<std::uint32_t>(n.children.size());
    }
  }

 private:
  struct Node {
    std::vector<std::pair<char32_t, std::uint32_t>> children;
    bool terminal = false;
    std::uint32_t max_frequency = 0;
  };
  std::vector<Node> nodes_;
};

}  // namespace

std::string image_normalized_key(std::string_view roman) {
  const std::string lowered = normalization::normalize(roman);
  std::string key;
  key.reserve(lowered.size());
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const std::size_t at = pos;
    const auto c = vanterol_support::decode_one(lowered, pos);
    if (!c) {
      pos = at + 1;  // not UTF-8: neither a letter nor a digit
      continue;
    }
    if (vanterol_support::is_alphanumeric(*c)) key.append(lowered, at, pos - at);
  }
  return key;
}

namespace {

namespace sec = image_section;

// What every step of the writer adds to: the sections and the string table.
// The steps run in a fixed order, since strings take their ids in the order
// they are first asked for.
struct ImageParts {
  ImageSectionBytes out;
  StringTable strings;

  std::vector<std::uint8_t>& section(std::uint32_t n) { return out[n - 1]; }
};

bool rows_are_utf8(std::span<const Entry> rows) {
  using vanterol_support::is_valid_utf8;
  return std::all_of(rows.begin(), rows.end(), [](const Entry& row) {
    return is_valid_utf8(row.roman) && is_valid_utf8(row.target) &&
           is_valid_utf8(row.frequency_lang);
  });
}

// Section 18's frequencies: a target's highest row frequency, raised to its
// corpus surface count. Entries and the legacy target lists are ordered by it.
TextMap<std::uint32_t> target_frequencies(std::span<const Entry> rows, const CorpusStats& stats) {
  TextMap<std::uint32_t> target_frequency;
  for (const Entry& row : rows) {
    auto [it, fresh] = target_frequency.emplace(row.target, row.frequency);
    if (!fresh) it->second = std::max(it->second, row.frequency);
  }
  for (auto& [target, frequency] : target_frequency) {
    if (auto s = stats.surface_unigrams.find(target); s != stats.surface_unigrams.end()) {
      frequency = std::max(frequency, s->second);
    }
  }
  return target_frequency;
}

// Entries with their alias keys, and the exact, alias and gram key tables;
// rows with an empty key have none. The aliases of each entry, in order.
std::vector<std::vector<std::string>> write_entries(ImageParts& parts,
                                                    std::span<const Entry> rows,
                                                    std::span<const std::string> keys,
                                                    const TextMap<std::uint32_t>& frequency,
                                                    const CorpusStats& stats, bool store_grams) {
  StringTable& strings = parts.strings;
  std::deque<std::string> owned;  // texts that the maps below refer to
  TextMap<std::vector<std::uint32_t>> exact, alias, grams;
  std::vector<std::vector<std::string>> entry_aliases;
  std::uint32_t entry_count = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Entry& row = rows[i];
    const std::string& key = keys[i];
    if (key.empty()) continue;
    const std::uint32_t entry = entry_count++;

    const auto words = words_of(row.target);
    auto tag_id = [&](std::size_t w) {
      if (words.empty()) return kMissingString;
      const auto tag = stats.dominant_tag(words[w]);
      return tag ? strings.id(*tag) : kMissingString;
    };
    const std::uint32_t target_id = strings.id(row.target);
    const std::uint32_t roman_id = strings.id(row.roman);
    const std::uint32_t key_id = strings.id(key);
    const std::uint32_t lang_id = strings.id(row.frequency_lang);
    const std::uint32_t first_tag = tag_id(0);
    const std::uint32_t last_tag = tag_id(words.empty() ? 0 : words.size() - 1);
    put(parts.section(sec::kEntries),
        {target_id, roman_id, key_id, frequency.at(row.target), lang_id, first_tag, last_tag});

    std::vector<std::string> aliases = normalization::roman_search_variants(row.roman);
    aliases.erase(std::remove(aliases.begin(), aliases.end(), key), aliases.end());

    exact[key].push_back(entry);
    if (store_grams) push_key_grams(grams, owned, key, entry);
    for (const std::string& a : aliases) {
      auto it = alias.find(a);
      if (it == alias.end())
        it = alias.emplace(owned.emplace_back(a), std::vector<std::uint32_t>{}).first;
      it->second.push_back(entry);
      if (store_grams) push_key_grams(grams, owned, a, entry);
    }
    entry_aliases.push_back(std::move(aliases));
  }

  auto as_value = [](std::uint32_t v) { return v; };
  write_key_table(exact, strings, parts.section(sec::kExactKeys),
                  parts.section(sec::kExactPostings), as_value);
  write_key_table(alias, strings, parts.section(sec::kAliasKeys),
                  parts.section(sec::kAliasPostings), as_value);
  write_key_table(grams, strings, parts.section(sec::kGramKeys),
                  parts.section(sec::kGramPostings), as_value);
  return entry_aliases;
}

// Prefixes of each distinct spelling's key, spellings shorter first.
void write_prefixes(ImageParts& parts, const TextMap<std::vector<std::string_view>>& by_roman) {
  std::deque<std::string> owned;  // the prefixes the map refers to
  TextMap<std::vector<std::string_view>> prefixes;
  for (const auto& [roman, targets] : by_roman) {
    const std::string key = image_normalized_key(roman);
    for (std::size_t length : prefix_lengths(key)) {
      const std::string_view prefix = std::string_view(key).substr(0, length);
      auto it = prefixes.find(prefix);
      if (it == prefixes.end()) {
        it = prefixes.emplace(owned.emplace_back(prefix), std::vector<std::string_view>{}).first;
      }
      it->second.push_back(roman);
    }
  }
  for (auto& [prefix, romans] : prefixes) {
    std::sort(romans.begin(), romans.end(), shorter_spelling_before);
  }
  auto as_string = [&parts](std::string_view s) { return parts.strings.id(s); };
  write_key_table(prefixes, parts.strings, parts.section(sec::kLegacyPrefixKeys),
                  parts.section(sec::kLegacyPrefixPostings), as_string);
}

// The legacy maps over every record, the empty-key one included: by roman,
// by key and by target, then the prefixes and the target frequencies.
void write_legacy_tables(ImageParts& parts, std::span<const Entry> rows,
                         std::span<const std::string> keys,
                         const TextMap<std::uint32_t>& target_frequency) {
  StringTable& strings = parts.strings;
  TextMap<std::vector<std::string_view>> by_roman, by_key, by_target;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    by_roman[rows[i].roman].push_back(rows[i].target);
    by_key[keys[i]].push_back(rows[i].target);
    by_target[rows[i].target].push_back(keys[i]);
  }
  auto by_frequency = [&target_frequency](std::string_view a, std::string_view b) {
    return legacy_target_before(target_frequency.at(a), a, target_frequency.at(b), b);
  };
  for (auto* m : {&by_roman, &by_key}) {
    for (auto& [k, targets] : *m) std::stable_sort(targets.begin(), targets.end(), by_frequency);
  }
  auto as_string = [&strings](std::string_view s) { return strings.id(s); };
  write_key_table(by_key, strings, parts.section(sec::kLegacyNormalizedKeys),
                  parts.section(sec::kLegacyNormalizedPostings), as_string);
  write_roman_table(by_roman, by_key, strings, parts.section(sec::kLegacyNormalizedPostings),
                    parts.section(sec::kLegacyRomanKeys), parts.section(sec::kLegacyRomanPostings));
  write_key_table(by_target, strings, parts.section(sec::kLegacyTargetKeys),
                  parts.section(sec::kLegacyTargetPostings), as_string);

  write_prefixes(parts, by_roman);

  for (const auto& [target, frequency] : target_frequency) {
    put(parts.section(sec::kLegacyTargetFrequencies), {strings.id(target), frequency});
  }
}

void write_entry_aliases(ImageParts& parts,
                         const std::vector<std::vector<std::string>>& entry_aliases) {
  auto& postings = parts.section(sec::kEntryAliasPostings);
  for (const auto& aliases : entry_aliases) {
    put(parts.section(sec::kEntryAliasRefs),
        {value_index(postings), static_cast<std::uint32_t>(aliases.size())});
    for (const std::string& a : aliases) put(postings, parts.strings.id(a));
  }
}

// The lexicon's own word statistics, over every record's target, then the
// corpus's.
void write_word_statistics(ImageParts& parts, std::span<const Entry> rows,
                           const CorpusStats& stats) {
  StringTable& strings = parts.strings;
  TextMap<std::uint32_t> word_counts;
  std::map<std::pair<std::string_view, std::string_view>, std::uint32_t> pair_counts;
  for (const Entry& row : rows) {
    const auto words = words_of(row.target);
    for (std::size_t w = 0; w < words.size(); ++w) {
      ++word_counts[words[w]];
      if (w + 1 < words.size()) ++pair_counts[{words[w], words[w + 1]}];
    }
  }
  for (const auto& [word, count] : word_counts) {
    put(parts.section(sec::kWordUnigrams), {strings.id(word), count});
  }
  std::vector<Bigram> lexicon_pairs;
  for (const auto& [p, count] : pair_counts) lexicon_pairs.push_back({p.first, p.second, count});
  write_bigrams(std::move(lexicon_pairs), strings, parts.section(sec::kWordBigrams));

  write_unigrams(stats.word_unigrams, strings, parts.section(sec::kCorpusWordUnigrams));
  write_bigrams(stats.word_bigrams, strings, parts.section(sec::kCorpusWordBigrams));
  write_unigrams(stats.surface_unigrams, strings, parts.section(sec::kCorpusSurfaceUnigrams));
  write_unigrams(stats.tag_unigrams, strings, parts.section(sec::kTagUnigrams));
  write_bigrams(stats.tag_bigrams, strings, parts.section(sec::kTagBigrams));
}

}  // namespace

LexiconResult<std::vector<std::uint8_t>> write_dictionary_image(std::span<const Entry> rows,
                                                                const CorpusStats& stats,
                                                                ImageGrams gram_postings) {
  if (!rows_are_utf8(rows) || !stats_are_utf8(stats)) {
    return parse_error("dictionary image writer input contains invalid UTF-8");
  }

  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const Entry& row : rows) keys.push_back(image_normalized_key(row.roman));
  const TextMap<std::uint32_t> target_frequency = target_frequencies(rows, stats);

  ImageParts parts;
  const auto entry_aliases = write_entries(parts, rows, keys, target_frequency, stats,
                                           gram_postings == ImageGrams::kStored);
  write_legacy_tables(parts, rows, keys, target_frequency);
  write_entry_aliases(parts, entry_aliases);
  write_word_statistics(parts, rows, stats);

  TrieBuilder trie;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!keys[i].empty()) trie.insert(keys[i], rows[i].frequency);
  }
  trie.write(parts.section(sec::kComposerNodes), parts.section(sec::kComposerEdges));

  parts.strings.write(parts.section(sec::kStringRefs), parts.section(sec::kStringBytes));

  auto image = layout_dictionary_image(parts.out);
  if (!image) return image;
  if (auto ok = verify_dictionary_image(ImageBytes(image->data(), image->size())); !ok) {
    return parse_error("dictionary image writer made an image that fails verification: " +
                       ok.error().message());
  }
  return image;
}

LexiconResult<std::vector<std::uint8_t>> layout_dictionary_image(
    const ImageSectionBytes& sections) {
  // A section whose bytes equal an earlier one's, or the start of an earlier
  // one's (the exact keys and the legacy normalised keys, when no record has
  // an empty key; the legacy normalised postings, which begin the legacy
  // roman postings), is placed on that one's bytes instead of a copy.
  std::array<std::uint32_t, kDictionarySectionCount> same_as{};
  std::uint64_t total = kDictionaryHeaderSize;
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    const auto& s = sections[n - 1];
    same_as[n - 1] = n;
    for (std::uint32_t k = 1; k < n && !s.empty(); ++k) {
      const auto& earlier = sections[k - 1];
      if (same_as[k - 1] == k && earlier.size() >= s.size() &&
          std::equal(s.begin(), s.end(), earlier.begin())) {
        same_as[n - 1] = k;
        break;
      }
    }
    if (same_as[n - 1] == n) total += s.size();
  }
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    return parse_error("dictionary image would exceed 4 GiB");
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(total));
  std::memcpy(image.data(), "KDI1", 4);
  store_u32le(image.data() + 4, kDictionaryImageVersion);
  store_u32le(image.data() + 8, kDictionarySectionCount);
  std::array<std::uint32_t, kDictionarySectionCount> offsets{};
  std::size_t offset = kDictionaryHeaderSize;
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    const auto& s = sections[n - 1];
    const bool shared = same_as[n - 1] != n;
    offsets[n - 1] = shared ? offsets[same_as[n - 1] - 1] : static_cast<std::uint32_t>(offset);
    std::uint8_t* entry = image.data() + 12 + (n - 1) * 12;
    store_u32le(entry, n);
    store_u32le(entry + 4, offsets[n - 1]);
    store_u32le(entry + 8, static_cast<std::uint32_t>(s.size()));
    if (shared) continue;
    if (!s.empty()) std::memcpy(image.data() + offset, s.data(), s.size());
    offset += s.size();
  }
  return image;
}

}  // namespace vanterol_core::roman_lookup
