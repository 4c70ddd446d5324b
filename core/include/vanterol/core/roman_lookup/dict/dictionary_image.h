// Zero-copy view of the "KDI1" dictionary image.
//
// The image is one read-only blob of fixed-width little-endian records in 29
// sections; every text is an id into one shared string table. The view holds
// one byte range per section and never copies or parses the bytes: lookups
// binary-search the sections in place. A view opened with `from_image` has
// checked the UTF-8 of the whole string table once, so `string` then checks
// only ids and bounds; a view placed by hand checks each string it reads.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/dict/lexicon_error.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup {

using ImageBytes = vanterol_support::Bytes;

inline constexpr std::uint32_t kMissingString = 0xFFFFFFFFu;
inline constexpr std::uint32_t kDictionaryImageVersion = 6;
inline constexpr std::uint32_t kDictionarySectionCount = 29;
inline constexpr std::size_t kDictionaryHeaderSize = 12 + 12 * kDictionarySectionCount;  // 360

// Section numbers, 1 to 29.
namespace image_section {
inline constexpr std::uint32_t kStringRefs = 1;
inline constexpr std::uint32_t kStringBytes = 2;
inline constexpr std::uint32_t kEntries = 3;
inline constexpr std::uint32_t kExactKeys = 4;
inline constexpr std::uint32_t kExactPostings = 5;
inline constexpr std::uint32_t kAliasKeys = 6;
inline constexpr std::uint32_t kAliasPostings = 7;
inline constexpr std::uint32_t kGramKeys = 8;
inline constexpr std::uint32_t kGramPostings = 9;
inline constexpr std::uint32_t kLegacyRomanKeys = 10;
inline constexpr std::uint32_t kLegacyRomanPostings = 11;
inline constexpr std::uint32_t kLegacyNormalizedKeys = 12;
inline constexpr std::uint32_t kLegacyNormalizedPostings = 13;
inline constexpr std::uint32_t kLegacyTargetKeys = 14;
inline constexpr std::uint32_t kLegacyTargetPostings = 15;
inline constexpr std::uint32_t kLegacyPrefixKeys = 16;
inline constexpr std::uint32_t kLegacyPrefixPostings = 17;
inline constexpr std::uint32_t kLegacyTargetFrequencies = 18;
inline constexpr std::uint32_t kEntryAliasRefs = 19;
inline constexpr std::uint32_t kEntryAliasPostings = 20;
inline constexpr std::uint32_t kWordUnigrams = 21;
inline constexpr std::uint32_t kWordBigrams = 22;
inline constexpr std::uint32_t kCorpusWordUnigrams = 23;
inline constexpr std::uint32_t kCorpusWordBigrams = 24;
inline constexpr std::uint32_t kCorpusSurfaceUnigrams = 25;
inline constexpr std::uint32_t kTagUnigrams = 26;
inline constexpr std::uint32_t kTagBigrams = 27;
inline constexpr std::uint32_t kComposerNodes = 28;
inline constexpr std::uint32_t kComposerEdges = 29;
}  // namespace image_section

// Record sizes in bytes. Field i of a record lies at byte 4 * i.
inline constexpr std::size_t kStringRefSize = 8;
inline constexpr std::size_t kEntrySize = 28;
inline constexpr std::size_t kKeyRecordSize = 12;
inline constexpr std::size_t kPostingSize = 4;
inline constexpr std::size_t kUnigramRecordSize = 8;
inline constexpr std::size_t kBigramRecordSize = 12;
inline constexpr std::size_t kAliasRefSize = 8;
inline constexpr std::size_t kComposerNodeSize = 16;
inline constexpr std::size_t kComposerEdgeSize = 8;

// Field indexes of an entry (section 3) and of a composer node (section 28).
namespace entry_field {
inline constexpr std::size_t kTarget = 0;
inline constexpr std::size_t kCanonicalRoman = 1;
inline constexpr std::size_t kNormalizedKey = 2;
inline constexpr std::size_t kFrequency = 3;
inline constexpr std::size_t kFrequencyLang = 4;
inline constexpr std::size_t kFirstTag = 5;
inline constexpr std::size_t kLastTag = 6;
}  // namespace entry_field
namespace node_field {
inline constexpr std::size_t kFirstEdge = 0;
inline constexpr std::size_t kEdgeCount = 1;
inline constexpr std::size_t kTerminal = 2;
inline constexpr std::size_t kMaxFrequency = 3;
}  // namespace node_field

// A cursor over a run of 4-byte values (entry ids or string ids).
class DictionaryPostings {
 public:
  DictionaryPostings() = default;
  explicit DictionaryPostings(ImageBytes run) : run_(run) {}

  // The next value, or nothing at the end (and it stays at the end).
  std::optional<std::uint32_t> next();

  // Number of whole values in the run.
  std::size_t size() const { return run_.size() / kPostingSize; }
  ImageBytes bytes() const { return run_; }

 private:
  ImageBytes run_;
  std::size_t index_ = 0;
};

// Section n (1 to 29) of an image, as its directory entry places it. The
// entry's id field is not read.
LexiconResult<ImageBytes> section(ImageBytes image, std::uint32_t n);

class DictionaryImageView {
 public:
  using Sections = std::array<ImageBytes, kDictionarySectionCount>;

  // Every section empty; fails validation (no composer root).
  DictionaryImageView() = default;

  // Places the sections as given (slot k - 1 holds section k); no checks.
  explicit DictionaryImageView(const Sections& sections) : sections_(sections) {}

  // Cuts sections 1 to 29 out of the image in order, stopping at the first
  // failure, then validates the record structure.
  static LexiconResult<DictionaryImageView> from_image(ImageBytes image);
  // As `from_image`, for an image that `vanterol-lexicon verify` has passed
  // (the copy the build embeds in the program): its strings are taken as
  // checked, so opening reads the header and directory but not the string
  // table.
  static LexiconResult<DictionaryImageView> from_verified_image(ImageBytes image);

  // Section n (1 to 29); empty for any other number.
  ImageBytes section(std::uint32_t n) const {
    return n >= 1 && n <= kDictionarySectionCount ? sections_[n - 1] : ImageBytes{};
  }

  // Record sections are whole records, postings whole values, and the
  // composer trie has a root.
  LexiconResult<void> validate_record_sections() const;

  // String `id` of the string table, checked for range, bounds and UTF-8.
  LexiconResult<std::string_view> string(std::uint32_t id) const;

  // True when every string lying within section 2 is valid UTF-8, so that
  // `string` need not look at the bytes again. Set by `from_image` and
  // `from_verified_image`.
  bool strings_checked() const { return strings_checked_; }

  // The side index opened for this image, if any; retrieval computes its
  // tables itself without one.
  const std::optional<SideIndexView>& side_index() const { return side_index_; }
  void attach_side_index(const SideIndexView& side);

  // Binary search of a key table (12-byte records) for `key`; the postings
  // section is the one numbered one higher. An absent key gives nothing.
  LexiconResult<std::optional<DictionaryPostings>> lookup_key(ImageBytes keys, ImageBytes postings,
                                                              std::string_view key) const;

  // lookup_key with every posting resolved as a string id. Any failure drops
  // the whole list.
  LexiconResult<std::optional<std::vector<std::string_view>>> lookup_string_values(
      ImageBytes keys, ImageBytes postings, std::string_view key) const;
  // The same into `out`, which is emptied first and keeps its room, so a
  // caller that reads many keys allocates once: false for an absent key; on
  // a failure `out` is left empty.
  LexiconResult<bool> read_string_values(ImageBytes keys, ImageBytes postings,
                                         std::string_view key,
                                         std::vector<std::string_view>& out) const;

  // Count of `word` in an 8-byte (string id, count) table; 0 when absent.
  LexiconResult<std::uint32_t> unigram_count(ImageBytes table, std::string_view word) const;
  // The same, nothing when absent.
  LexiconResult<std::optional<std::uint32_t>> find_unigram(ImageBytes table,
                                                           std::string_view word) const;

  // Count of the ordered pair in a 12-byte (id, id, count) table; 0 when absent.
  LexiconResult<std::uint32_t> bigram_count(ImageBytes table, std::string_view first,
                                            std::string_view second) const;

 private:
  // String `id` as `string` gives it, read without the checks that a
  // checked image has passed already.
  LexiconResult<std::string_view> key_string(std::uint32_t id) const;
  // The side index's hash slots for `table` when it is one of this view's
  // sections and the slots were built for a table of its size; else null.
  const SideKeyTable* key_slots(ImageBytes table, std::size_t record_size) const;
  // Record number of the key `matches` accepts, through `slots`; nothing
  // when absent.
  template <typename Matches>
  LexiconResult<std::optional<std::size_t>> hashed_record(const SideKeyTable& slots,
                                                          ImageBytes table,
                                                          std::size_t record_size,
                                                          std::uint64_t hash,
                                                          const Matches& matches) const;
  // Record number of the record whose first string is `key`, through `slots`.
  LexiconResult<std::optional<std::size_t>> hashed_key_record(const SideKeyTable& slots,
                                                              ImageBytes table,
                                                              std::size_t record_size,
                                                              std::string_view key) const;

  Sections sections_{};
  bool strings_checked_ = false;
  std::optional<SideIndexView> side_index_;
  // Open addressing by where a section's bytes start: the lowest number of
  // each distinct section (0 for an empty place), so that key_slots finds a
  // table's section without walking them all. Set when a side index is
  // attached, the only time it is read.
  static constexpr std::size_t kPlaces = 64;
  std::array<std::uint8_t, kPlaces> section_at_{};
};

// The validated view of the built-in image, read in place (defined with the
// embedded data in vanterol_core_builtin).
LexiconResult<DictionaryImageView> default_dictionary_image();

// "dictionary image payload is truncated", for a record cut short.
LexiconError truncated_record_error();

// Field `field` of record `index` in a table of `record_size`-byte records;
// "dictionary image payload is truncated" when the record is cut short.
// Inline: entry fields are read this way on every scoring call.
inline LexiconResult<std::uint32_t> image_record_field(ImageBytes table, std::uint64_t index,
                                                       std::size_t record_size,
                                                       std::size_t field) {
  const std::uint64_t record_start = index * record_size;
  const std::uint64_t at = record_start + field * 4;
  // The whole record must lie in the table, not just the field.
  if (index > table.size() || record_start + record_size > table.size() ||
      at + 4 > record_start + record_size) {
    return tl::unexpected(truncated_record_error());
  }
  return vanterol_support::load_u32le(table.data() + at);
}

// Bytewise order on UTF-8 text: unsigned bytes, a prefix before its extensions.
// Inline, as every binary search of the image makes it at each probe: eight
// bytes at a time, read as big-endian numbers, which order as their bytes do.
inline int compare_image_keys(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The stored order of a legacy key's targets, which the legacy lookup reads
// as its ranking: the more frequent target first, then by bytes.
inline bool legacy_target_before(std::uint32_t frequency_a, std::string_view a,
                                 std::uint32_t frequency_b, std::string_view b) {
  if (frequency_a != frequency_b) return frequency_a > frequency_b;
  return compare_image_keys(a, b) < 0;
}

// The stored order of the spellings filed under a prefix: the shorter first,
// then by bytes.
inline bool shorter_spelling_before(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return compare_image_keys(a, b) < 0;
}

}  // namespace vanterol_core::roman_lookup
