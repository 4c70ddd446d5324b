// Encoding and decoding of the shared-data cache record.
//
// One set of `put` overloads serves both encoding passes: the first runs them
// over a Sizer, which counts bytes and checks what the format cannot carry,
// the second over a Filler writing into the buffer allocated at that size.
// The `get` overloads mirror them for decoding.
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "vanterol/core/roman_lookup/cache/cache.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup::cache {

namespace {

namespace si = search_index;
namespace vs = vanterol_support;
using composer::ComposerNode;
using composer::ComposerTable;

using Children = std::vector<std::pair<char32_t, std::uint64_t>>;

// ---------------------------------------------------------------------------
// Encoding

class Sizer {
 public:
  // Read through `if constexpr` in the `put` overloads, so value checks are compiled into the
  // sizing pass only. The filling pass relies on the same data having passed here first.
  static constexpr bool kChecks = true;
  // Only the length counts; the pointer is not read.
  void raw(const void*, std::size_t n) { size_ += n; }
  // The first failure is kept and later ones are dropped. The walk goes on after a failure, so
  // size() means something only while error() is empty.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  std::uint64_t size() const { return size_; }
  const std::string& error() const { return error_; }

 private:
  std::uint64_t size_ = 0;
  std::string error_;
};

class Filler {
 public:
  static constexpr bool kChecks = false;
  explicit Filler(std::span<std::uint8_t> out) : out_(out.data()), left_(out.size()) {}
  // Never writes past the buffer, even if the sizing pass were wrong.
  void raw(const void* p, std::size_t n) {
    // An empty text or buffer may come with a null pointer, which memcpy does not allow even for
    // zero bytes.
    if (n == 0) return;
    // A refused write leaves `left_` as it was, so a later, smaller one may still fit. With 4
    // bytes left, a write of 8 is refused and a following write of 4 brings `left_` to 0;
    // `overrun_` is what still tells filled() that bytes were dropped.
    if (n > left_) {
      overrun_ = true;
      return;
    }
    std::memcpy(out_, p, n);
    out_ += n;
    left_ -= n;
  }
  void fail(const std::string&) {}
  bool filled() const { return left_ == 0 && !overrun_; }

 private:
  std::uint8_t* out_;
  std::size_t left_;
  bool overrun_ = false;
};

// char32_t counts as an unsigned integral type in C++. It is excluded so that a character cannot
// slip out as a fixed four-byte number; it has to go through put_char and get_char.
template <typename T>
concept Integer = std::unsigned_integral<T> && !std::same_as<T, char32_t>;

// Lowest byte first, by shifting rather than copying memory, so the bytes do not depend on the
// host's byte order. The value 0x0102 at width 4 becomes 02 01 00 00. `width` must not exceed 8,
// and bits above it are dropped.
template <typename S>
void put_le(S& s, std::uint64_t v, std::size_t width) {
  std::uint8_t b[8];
  for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  s.raw(b, width);
}

// One-byte integers (bool and the u8 flag of the symmetric-delete index) are
// flags; wider ones are u32 or u64.
template <typename S, Integer T>
void put(S& s, T v) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 4 || sizeof(T) == 8);
  if constexpr (sizeof(T) == 1) {
    if constexpr (S::kChecks) {
      // get_tag refuses a byte above 1, so a u8 flag of 2 has to fail here or the record could be
      // written but not read back.
      if (static_cast<unsigned>(v) > 1) {
        s.fail("flag value " + std::to_string(static_cast<unsigned>(v)) + " is not 0 or 1");
      }
    }
  }
  // The width is that of the field's own type, so changing a field from u32 to u64 changes the
  // format.
  put_le(s, static_cast<std::uint64_t>(v), sizeof(T));
}

// The bit pattern is stored, not a decimal form, so get restores the value exactly.
template <typename S>
void put(S& s, double v) {
  put_le(s, std::bit_cast<std::uint64_t>(v), 8);
}

// The prefix counts bytes, not characters, and no terminator follows, so a text may contain zero
// bytes. The UTF-8 check matches the one in get, which would refuse the text on reading.
template <typename S>
void put(S& s, const std::string& text) {
  if constexpr (S::kChecks) {
    if (!vs::is_valid_utf8(text)) s.fail("a text is not valid UTF-8");
  }
  put(s, static_cast<std::uint64_t>(text.size()));
  s.raw(text.data(), text.size());
}

// No length is written: the first byte of the UTF-8 sequence tells get_char how many follow.
// U+1780 becomes E1 9E 80, while an ASCII letter takes one byte.
template <typename S>
void put_char(S& s, char32_t c) {
  if constexpr (S::kChecks) {
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form. Returning early leaves the
    // character out of the size, which does no harm because encode looks at the error before it
    // uses the size.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      s.fail("a trie character is not a Unicode scalar value");
      return;
    }
  }
  std::string utf8;
  vs::append_utf8(utf8, c);
  s.raw(utf8.data(), utf8.size());
}

template <typename S, typename T>
void put(S& s, const std::vector<T>& list);
template <typename S, typename A, typename B>
void put(S& s, const std::pair<A, B>& pair);
template <typename S, typename T>
void put(S& s, const std::optional<T>& value);
template <typename S, typename K, typename V, typename H, typename E>
void put(S& s, const std::unordered_map<K, V, H, E>& map);
template <typename S, typename K, typename V>
void put(S& s, const std::map<K, V>& map);

template <typename S, typename T>
void put(S& s, const std::vector<T>& list) {
  put(s, static_cast<std::uint64_t>(list.size()));
  for (const T& element : list) put(s, element);
}

template <typename S, typename A, typename B>
void put(S& s, const std::pair<A, B>& pair) {
  put(s, pair.first);
  put(s, pair.second);
}

// An empty optional takes a single 0 byte and nothing after it. A u32 of 7 becomes 01 07 00 00 00.
template <typename S, typename T>
void put(S& s, const std::optional<T>& value) {
  put(s, value.has_value());
  if (value) put(s, *value);
}

// Pairs go out in the map's iteration order. For an unordered_map that order is unspecified, so
// equal maps may give different bytes.
template <typename S, typename Map>
void put_map(S& s, const Map& map) {
  put(s, static_cast<std::uint64_t>(map.size()));
  for (const auto& [key, value] : map) {
    put(s, key);
    put(s, value);
  }
}

template <typename S, typename K, typename V, typename H, typename E>
void put(S& s, const std::unordered_map<K, V, H, E>& map) {
  put_map(s, map);
}

template <typename S, typename K, typename V>
void put(S& s, const std::map<K, V>& map) {
  put_map(s, map);
}

// Fields carry no names or tags in the record, so their order is the format. For this and the
// other structs, a field added or moved here must change in the matching `get` too, and in
// kMinEncoded where the type has an entry there.
template <typename S>
void put(S& s, const Entry& e) {
  put(s, e.roman);
  put(s, e.target);
  put(s, e.frequency);
  put(s, e.frequency_lang);
}

template <typename S>
void put(S& s, const si::NgramSearchIndex& index) {
  put(s, index.min_gram_size);
  put(s, index.max_gram_size);
  put(s, index.use_similarity);
  put(s, index.roman_by_key);
  put(s, index.postings);
  put(s, index.documents);
}

template <typename S>
void put(S& s, const si::SymSpellItem& item) {
  put(s, item.normalized_key);
  put(s, item.roman);
}

template <typename S>
void put(S& s, const si::SymSpellIndex& index) {
  put(s, index.use_similarity);
  put(s, index.max_edit_distance);
  put(s, index.item_by_key);
  put(s, index.deletes);
  put(s, index.items);
}

template <typename S>
void put(S& s, const si::SearchIndex& index) {
  // The kind goes first because the two index layouts differ and the reader must choose one before
  // it reads further.
  put(s, static_cast<std::uint32_t>(index.kind()));
  // An index read in place is stored whole, as if built in memory.
  if (index.view()) {
    // to_index() runs once in each pass, so encoding such an index expands it twice.
    put(s, index.view()->to_index());
    return;
  }
  std::visit([&s](const auto& variant) { put(s, variant); }, index.variant());
}

template <typename S>
void put(S& s, const RankedLexiconEntry& e) {
  put(s, e.target);
  put(s, e.canonical_roman);
  put(s, e.normalized_key);
  put(s, e.alias_keys);
  put(s, e.frequency);
  put(s, e.frequency_lang);
  put(s, e.first_tag);
  put(s, e.last_tag);
}

// `entries` is written before the three key maps, whose values are positions in it. check_indexes
// compares them with the length of that list after reading.
template <typename S>
void put(S& s, const RankedLexicon& r) {
  put(s, r.entries);
  put(s, r.exact_keys);
  put(s, r.alias_keys);
  put(s, r.gram_keys);
  put(s, r.word_unigrams);
  put(s, r.word_bigrams);
  put(s, r.corpus_word_unigrams);
  put(s, r.corpus_word_bigrams);
  put(s, r.corpus_surface_unigrams);
  put(s, r.tag_unigrams);
  put(s, r.tag_bigrams);
}

template <typename S>
void put(S& s, const NextWordStats& stats) {
  put(s, stats.context_counts);
  put(s, stats.followers);
  put(s, stats.ranked_contexts);
}

// `dictionary_image` is not among the written fields, which is why encode refuses data that has
// one.
template <typename S>
void put(S& s, const LegacyData& d) {
  put(s, d.entries);
  put(s, d.roman_targets);
  put(s, d.normalized_targets);
  put(s, d.target_romans);
  put(s, d.target_frequency);
  put(s, d.normalized_by_roman);
  put(s, d.prefix_romans);
  put(s, d.search_index);
  put(s, d.ranked_lexicon);
  put(s, d.next_word_stats);
  put(s, d.max_next_word_context_chars);
}

// The children are kept sorted by character, which is the map's key order.
template <typename S>
void put(S& s, const ComposerNode& node) {
  // Same layout as a vector of pairs, but written by hand because the character needs put_char and
  // the generic pair overload would look for a `put` of char32_t.
  put(s, static_cast<std::uint64_t>(node.children.size()));
  for (const auto& [c, child] : node.children) {
    put_char(s, c);
    // A child is a position in the composer's node list, so it can be stored as a plain number and
    // may refer to a node that comes later in the record.
    put(s, child);
  }
  put(s, node.terminal);
  put(s, node.max_frequency);
}

// Both passes enter here, so they walk the same fields in the same order. The two parts follow
// each other with no header or separator, and decode reads them in this order.
template <typename S>
void put_record(S& s, const LegacyData& data, const ComposerTable& composer) {
  put(s, data);
  put(s, composer.nodes);
}

// ---------------------------------------------------------------------------
// Decoding

// Room reserved from a count read in the file: no more than the remaining
// bytes could encode, and no more than this many bytes of elements.
constexpr std::size_t kReserveBytes = std::size_t{1} << 20;

// The fewest bytes one value of each type takes in the file.
template <typename T>
inline constexpr std::uint64_t kMinEncoded = 1;
template <Integer T>
inline constexpr std::uint64_t kMinEncoded<T> = sizeof(T);
template <>
inline constexpr std::uint64_t kMinEncoded<double> = 8;
// An empty text is just its length prefix; the same holds for an empty vector below.
template <>
inline constexpr std::uint64_t kMinEncoded<std::string> = 8;
template <typename T>
inline constexpr std::uint64_t kMinEncoded<std::vector<T>> = 8;
// For a trie edge this gives 1 + 8 = 9: char32_t is not an Integer, so it falls back to the
// general bound of 1, which is also the length of an ASCII character in UTF-8.
template <typename A, typename B>
inline constexpr std::uint64_t kMinEncoded<std::pair<A, B>> = kMinEncoded<A> + kMinEncoded<B>;
// Three empty texts at 8 bytes each plus the u32 frequency: 28.
template <>
inline constexpr std::uint64_t kMinEncoded<Entry> = 8 + 8 + 4 + 8;
// Four empty texts and the empty alias list take 8 bytes each, the frequency 4, and the two tags
// one byte each when absent: 46.
template <>
inline constexpr std::uint64_t kMinEncoded<RankedLexiconEntry> = 8 * 5 + 4 + 1 + 1;
template <>
inline constexpr std::uint64_t kMinEncoded<si::SymSpellItem> = 16;
// A node without children: the child count, one byte for `terminal` and four for `max_frequency`,
// 13 in all. Too high a bound would only make reservations too small; too low a bound would make
// them larger than needed.
template <>
inline constexpr std::uint64_t kMinEncoded<ComposerNode> = 8 + 1 + 4;

class Reader {
 public:
  explicit Reader(vs::Bytes bytes) : bytes_(bytes) {}

  // Cannot wrap below zero: `pos_` moves only in take(), which refuses to go past the end.
  std::uint64_t remaining() const { return bytes_.size() - pos_; }

  // The next `n` bytes, or nullptr (and a failure) when fewer remain.
  const std::uint8_t* take(std::uint64_t n) {
    // Compared with what remains instead of adding `n` to `pos_`, since `n` may come straight from
    // the file. At position 8, a length of 2^64 - 1 would wrap the sum to 7 and pass.
    if (n > remaining()) {
      fail("the data ends before the record does");
      return nullptr;
    }
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += static_cast<std::size_t>(n);
    return p;
  }

  // Returns false so that a caller can report and leave in one statement. The first message wins.
  // The position is where reading stands: after a bad value that was already taken, but at the
  // start of one that was cut short.
  bool fail(const std::string& message) {
    if (error_.empty()) error_ = message + " (byte " + std::to_string(pos_) + ")";
    return false;
  }
  const std::string& error() const { return error_; }

  // Elements worth reserving for `count` values of T.
  template <typename T>
  std::size_t reservation(std::uint64_t count) const {
    // With 80 bytes left, a claimed count of 1,000,000 texts reserves at most 80 / 8 = 10. The
    // result is only a hint: the lists still grow past it when the data really holds more, at the
    // cost of reallocation.
    const std::uint64_t by_bytes = remaining() / kMinEncoded<T>;
    const std::uint64_t by_cap = kReserveBytes / sizeof(T);
    return static_cast<std::size_t>(std::min({count, by_bytes, by_cap}));
  }

 private:
  vs::Bytes bytes_;
  std::size_t pos_ = 0;
  std::string error_;
};

// On failure `v` keeps its old value and the reader does not move.
bool get_le(Reader& r, std::uint64_t& v, std::size_t width) {
  const std::uint8_t* p = r.take(width);
  if (p == nullptr) return false;
  v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return true;
}

// Shared by flags and the presence byte of optionals; `what` only names the value in the message.
// Refusing bytes other than 0 and 1 leaves one encoding for each state.
bool get_tag(Reader& r, bool& present, const char* what) {
  std::uint64_t byte = 0;
  if (!get_le(r, byte, 1)) return false;
  if (byte > 1) return r.fail(std::string(what) + " byte " + std::to_string(byte) + " is not 0 or 1");
  present = byte == 1;
  return true;
}

template <Integer T>
bool get(Reader& r, T& v) {
  if constexpr (sizeof(T) == 1) {
    bool flag = false;
    if (!get_tag(r, flag, "flag")) return false;
    v = static_cast<T>(flag);
    return true;
  } else {
    std::uint64_t raw = 0;
    if (!get_le(r, raw, sizeof(T))) return false;
    v = static_cast<T>(raw);
    return true;
  }
}

bool get(Reader& r, double& v) {
  std::uint64_t raw = 0;
  if (!get_le(r, raw, 8)) return false;
  v = std::bit_cast<double>(raw);
  return true;
}

bool get(Reader& r, std::string& text) {
  std::uint64_t length = 0;
  if (!get(r, length)) return false;
  // take() checks the length against the remaining bytes before assign allocates, so a huge length
  // fails without a huge allocation.
  const std::uint8_t* p = r.take(length);
  if (p == nullptr) return false;
  // Copied out, so the decoded text does not point into the input bytes.
  text.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
  if (!vs::is_valid_utf8(text)) return r.fail("a text is not valid UTF-8");
  return true;
}

bool get_char(Reader& r, char32_t& c) {
  // Must come before the peek below: at the end of the data, take(0) succeeds and returns a
  // pointer one past the last byte.
  if (r.remaining() == 0) return r.fail("the data ends before the record does");
  // Taking zero bytes looks at the current position without moving, so the whole sequence can be
  // taken below once its width is known.
  const std::uint8_t* first = r.take(0);
  const std::uint8_t lead = *first;
  std::size_t width = 0;
  // The high bits of the lead byte give the width: for E1, E1 & F0 is E0, so three bytes.
  // Continuation bytes (80 to BF) and F8 upward match no case and are refused.
  if (lead < 0x80) {
    width = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    width = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    width = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    width = 4;
  } else {
    return r.fail("a trie character does not begin with a UTF-8 lead byte");
  }
  const std::uint8_t* p = r.take(width);
  if (p == nullptr) return false;
  const std::string_view sequence(reinterpret_cast<const char*>(p), width);
  std::size_t pos = 0;
  const auto decoded = vs::decode_one(sequence, pos);
  // The lead byte says nothing about the bytes after it, so the decoder must both succeed and use
  // exactly `width` bytes.
  if (!decoded || pos != width) return r.fail("a trie character is not valid UTF-8");
  c = *decoded;
  return true;
}

template <typename T>
bool get(Reader& r, std::vector<T>& list);
template <typename A, typename B>
bool get(Reader& r, std::pair<A, B>& pair);
template <typename T>
bool get(Reader& r, std::optional<T>& value);
template <typename K, typename V, typename H, typename E>
bool get(Reader& r, std::unordered_map<K, V, H, E>& map);
template <typename K, typename V>
bool get(Reader& r, std::map<K, V>& map);
bool get(Reader& r, Entry& e);
bool get(Reader& r, RankedLexiconEntry& e);
bool get(Reader& r, si::SymSpellItem& item);
bool get(Reader& r, ComposerNode& node);

template <typename T>
bool get(Reader& r, std::vector<T>& list) {
  std::uint64_t count = 0;
  if (!get(r, count)) return false;
  list.clear();
  list.reserve(r.reservation<T>(count));
  // The count itself is not limited. If it claims more than the data holds, the element that runs
  // out of bytes fails and ends the loop.
  for (std::uint64_t i = 0; i < count; ++i) {
    T element{};
    if (!get(r, element)) return false;
    list.push_back(std::move(element));
  }
  return true;
}

template <typename A, typename B>
bool get(Reader& r, std::pair<A, B>& pair) {
  // `&&` evaluates left to right and stops at the first failure, which keeps the reads in file
  // order. The struct overloads below rely on the same.
  return get(r, pair.first) && get(r, pair.second);
}

template <typename T>
bool get(Reader& r, std::optional<T>& value) {
  bool present = false;
  if (!get_tag(r, present, "optional value")) return false;
  // Clears any earlier value, so an absent one reads back as empty even into a reused object.
  value.reset();
  if (!present) return true;
  T inner{};
  if (!get(r, inner)) return false;
  value = std::move(inner);
  return true;
}

// A key read twice keeps its later value.
template <typename Map>
bool get_map(Reader& r, Map& map) {
  using K = typename Map::key_type;
  using V = typename Map::mapped_type;
  std::uint64_t count = 0;
  if (!get(r, count)) return false;
  map.clear();
  // True for unordered_map only; std::map has no reserve and grows node by node.
  if constexpr (requires { map.reserve(std::size_t{}); }) {
    map.reserve(r.reservation<std::pair<K, V>>(count));
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    K key{};
    V value{};
    if (!get(r, key) || !get(r, value)) return false;
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return true;
}

template <typename K, typename V, typename H, typename E>
bool get(Reader& r, std::unordered_map<K, V, H, E>& map) {
  return get_map(r, map);
}

template <typename K, typename V>
bool get(Reader& r, std::map<K, V>& map) {
  return get_map(r, map);
}

bool get(Reader& r, Entry& e) {
  return get(r, e.roman) && get(r, e.target) && get(r, e.frequency) && get(r, e.frequency_lang);
}

bool get(Reader& r, si::NgramSearchIndex& index) {
  return get(r, index.min_gram_size) && get(r, index.max_gram_size) &&
         get(r, index.use_similarity) && get(r, index.roman_by_key) && get(r, index.postings) &&
         get(r, index.documents);
}

bool get(Reader& r, si::SymSpellItem& item) {
  return get(r, item.normalized_key) && get(r, item.roman);
}

bool get(Reader& r, si::SymSpellIndex& index) {
  return get(r, index.use_similarity) && get(r, index.max_edit_distance) &&
         get(r, index.item_by_key) && get(r, index.deletes) && get(r, index.items);
}

// The alternative is read into a local and moved in at the end, so `index` is unchanged if reading
// fails. An index that was encoded from a view comes back here as one held in memory.
bool get(Reader& r, si::SearchIndex& index) {
  std::uint32_t kind = 0;
  if (!get(r, kind)) return false;
  if (kind == si::SearchIndex::Ngram) {
    si::NgramSearchIndex ngram;
    if (!get(r, ngram)) return false;
    index = si::SearchIndex(std::move(ngram));
    return true;
  }
  if (kind == si::SearchIndex::SymSpell) {
    si::SymSpellIndex symspell;
    if (!get(r, symspell)) return false;
    index = si::SearchIndex(std::move(symspell));
    return true;
  }
  return r.fail("search index variant " + std::to_string(kind) + " is not 0 or 1");
}

bool get(Reader& r, RankedLexiconEntry& e) {
  return get(r, e.target) && get(r, e.canonical_roman) && get(r, e.normalized_key) &&
         get(r, e.alias_keys) && get(r, e.frequency) && get(r, e.frequency_lang) &&
         get(r, e.first_tag) && get(r, e.last_tag);
}

bool get(Reader& r, RankedLexicon& x) {
  return get(r, x.entries) && get(r, x.exact_keys) && get(r, x.alias_keys) &&
         get(r, x.gram_keys) && get(r, x.word_unigrams) && get(r, x.word_bigrams) &&
         get(r, x.corpus_word_unigrams) && get(r, x.corpus_word_bigrams) &&
         get(r, x.corpus_surface_unigrams) && get(r, x.tag_unigrams) && get(r, x.tag_bigrams);
}

bool get(Reader& r, NextWordStats& stats) {
  return get(r, stats.context_counts) && get(r, stats.followers) && get(r, stats.ranked_contexts);
}

bool get(Reader& r, LegacyData& d) {
  return get(r, d.entries) && get(r, d.roman_targets) && get(r, d.normalized_targets) &&
         get(r, d.target_romans) && get(r, d.target_frequency) && get(r, d.normalized_by_roman) &&
         get(r, d.prefix_romans) && get(r, d.search_index) && get(r, d.ranked_lexicon) &&
         get(r, d.next_word_stats) && get(r, d.max_next_word_context_chars);
}

// The trie looks children up by binary search: sort them, and of a
// character read twice keep the later child.
bool get(Reader& r, ComposerNode& node) {
  std::uint64_t count = 0;
  if (!get(r, count)) return false;
  Children read;
  read.reserve(r.reservation<std::pair<char32_t, std::uint64_t>>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    std::pair<char32_t, std::uint64_t> edge{};
    if (!get_char(r, edge.first) || !get(r, edge.second)) return false;
    read.push_back(edge);
  }
  // Stability matters: edges with the same character stay in the order they were read, so the last
  // of a run is the later one.
  std::stable_sort(read.begin(), read.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  node.children.clear();
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Skips all but the last edge of a run. Edges a→5, b→2, a→9 sort to a→5, a→9, b→2, and a→9,
    // b→2 remain.
    if (i + 1 < read.size() && read[i + 1].first == read[i].first) continue;
    node.children.push_back(read[i]);
  }
  return get(r, node.terminal) && get(r, node.max_frequency);
}

// ---------------------------------------------------------------------------
// Index checks: the model and the trie index their lists with these values.

std::string past(const char* what, std::uint64_t index, std::uint64_t size) {
  return std::string(what) + " " + std::to_string(index) + " is past the end of a list of " +
         std::to_string(size);
}

tl::expected<void, std::string> check_ids(const EntryIdListMap& map, std::size_t size,
                                          const char* what) {
  for (const auto& [key, ids] : map) {
    for (std::size_t id : ids) {
      // An id equal to `size` is already out of range, and with an empty list any id fails.
      if (id >= size) return tl::make_unexpected(past(what, id, size));
    }
  }
  return {};
}

tl::expected<void, std::string> check_index(const si::NgramSearchIndex& index) {
  // A document has the same number at every gram size.
  std::size_t documents = SIZE_MAX;
  // Takes the shortest list, so an accepted document exists at every gram size. With lists of 10
  // and 8, documents 0 to 7 pass and 8 is refused.
  for (const auto& [size, list] : index.documents) documents = std::min(documents, list.size());
  // Without this, no lists at all would leave the limit at SIZE_MAX and let nearly any document
  // number through; at 0, any posting is refused.
  if (index.documents.empty()) documents = 0;
  for (const auto& [gram, postings] : index.postings) {
    for (const auto& [doc, count] : postings) {
      if (doc >= documents) return tl::make_unexpected(past("n-gram document", doc, documents));
    }
  }
  return {};
}

// Both `item_by_key` and `deletes` hold positions in `items`, the first one per key and the second
// a list per key.
tl::expected<void, std::string> check_index(const si::SymSpellIndex& index) {
  const std::size_t items = index.items.size();
  for (const auto& [key, item] : index.item_by_key) {
    if (item >= items) return tl::make_unexpected(past("symmetric-delete item", item, items));
  }
  for (const auto& [key, ids] : index.deletes) {
    for (std::size_t item : ids) {
      if (item >= items) return tl::make_unexpected(past("symmetric-delete item", item, items));
    }
  }
  return {};
}

tl::expected<void, std::string> check_indexes(const CachedSharedData& record) {
  const std::size_t nodes = record.composer.nodes.size();
  for (const ComposerNode& node : record.composer.nodes) {
    for (const auto& [c, child] : node.children) {
      if (child >= nodes) return tl::make_unexpected(past("trie node", child, nodes));
    }
  }
  // The overload of check_index follows from the alternative the index holds, so a new kind of
  // index needs its own overload to compile.
  const auto index = std::visit([](const auto& v) { return check_index(v); },
                                record.data.search_index.variant());
  if (!index) return index;
  const RankedLexicon& ranked = record.data.ranked_lexicon;
  const std::size_t entries = ranked.entries.size();
  // The three key maps point into the same `entries` list, hence the one limit and the one label.
  if (auto ok = check_ids(ranked.exact_keys, entries, "ranked entry id"); !ok) return ok;
  if (auto ok = check_ids(ranked.alias_keys, entries, "ranked entry id"); !ok) return ok;
  return check_ids(ranked.gram_keys, entries, "ranked entry id");
}

}  // namespace

tl::expected<std::vector<std::uint8_t>, std::string> encode(const LegacyData& data,
                                                            const ComposerTable& composer) {
  if (data.dictionary_image) {
    return tl::make_unexpected(std::string("the lexicon model reads from the dictionary image"));
  }
  if (composer.dictionary_image) {
    return tl::make_unexpected(std::string("the composer trie reads from the dictionary image"));
  }
  Sizer sizer;
  put_record(sizer, data, composer);
  // Has to precede any use of the size, which may be short after a refused character.
  if (!sizer.error().empty()) return tl::make_unexpected(sizer.error());
  std::vector<std::uint8_t> out;
  // The size is 64-bit while size_t may be narrower; checking first keeps the cast below from
  // cutting it down.
  if (sizer.size() > out.max_size()) {
    return tl::make_unexpected(std::string("the record is too large for memory"));
  }
  out.resize(static_cast<std::size_t>(sizer.size()));
  // The filler keeps a raw pointer into `out`, so the vector must not be resized until filling is
  // done.
  Filler filler(out);
  put_record(filler, data, composer);
  // Catches a mismatch either way: too few bytes leave room in the buffer, too many set the
  // overrun flag.
  if (!filler.filled()) {
    return tl::make_unexpected(std::string("the record changed while it was encoded"));
  }
  return out;
}

tl::expected<CachedSharedData, std::string> decode(vs::Bytes bytes) {
  Reader r(bytes);
  CachedSharedData record;
  if (!get(r, record.data) || !get(r, record.composer.nodes)) {
    return tl::make_unexpected(r.error());
  }
  // Possible only once everything is read, because some values come before the list they index:
  // symmetric-delete positions precede `items`, and a trie node may name a later one.
  if (auto ok = check_indexes(record); !ok) return tl::make_unexpected(ok.error());
  return record;
}

}  // namespace vanterol_core::roman_lookup::cache
