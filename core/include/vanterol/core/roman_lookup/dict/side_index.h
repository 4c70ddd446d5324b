// The "KSI1" side index: retrieval tables derived from one "KDI1" dictionary
// image at data-build time, shipped beside it and read in place.
//
// The image's byte format is fixed, so what span retrieval would otherwise
// compute when a decoder is built (the retrieval rank of every entry) and
// per key (gram postings scattered by entry id) lives here instead:
//  - the rank of every entry and the entry at every rank;
//  - every gram key of the image with its postings renumbered by rank (or,
//    for an image that leaves its gram postings out, every gram its entries'
//    keys imply; see image_grams.h), each
//    entry once with the number of times the gram lists it, and the grams
//    that list a large share of the entries as one count byte per entry (a
//    column, in rank order), so that they are summed densely;
//  - for the image's key tables (the 12-byte key records, the 8-byte count
//    records and the 12-byte pair records), a hash table from each record's
//    key to its number, so that a lookup reads one or two records of the
//    table instead of a binary search's scattered probes.
// Opening checks the magic, the version, every size, a digest of the payload
// and the digest of the image it was built for (of the image's header and
// section directory and of the sections the tables derive from, so opening
// reads neither the image's other sections nor its gram postings); a side
// index that fails any check is refused, and the caller computes the tables
// itself as without one. The copy embedded in the program is opened with the
// layout checks only (`open_embedded`): the build opened it first with all
// of them. Counts read from the bytes never size an allocation, and every value
// the queries hand out has been bounds-checked when opened.
//
// Layout (little-endian): a 64-byte header
//   magic "KSI1", version, image size (u64), image digest (u64), payload
//   digest (u64), entry count, gram count, posting count, column count,
//   gram text size, n-gram index size, 8 zero bytes;
// then the payload: ranks by entry id (u32 each), entry ids by rank (u32),
// gram records (text offset, text length, kind, first, count: u32 each; kind
// 0 = postings from `first`, 1 = column number `first`), postings (u32:
// rank in the low 24 bits, times listed above them; each gram's run begins
// where the run of the gram before it ends, the last ending at the posting
// count, and lists its ranks in strictly ascending order, which span
// retrieval's searches rely on), the gram texts (padded to 4 bytes), then the columns (entry count
// bytes each), zero bytes up to a multiple of 8, then the fuzzy search's
// n-gram index as NgramSearchView reads it (its size is the header's word
// at byte 52; 0 for none), zero bytes up to a multiple of 8, then the key
// tables (their size is the word at byte 56; 0 for none): a count, one
// descriptor per table (section number, record count, slot count, index
// bits, and the section number of the table whose slots it reads: u32 each),
// then the slots of each table that reads its own (u32 each, as many as its
// slot count, above its record count; a table whose keys are an earlier
// table's, record by record, reads that one's): 0 for an empty slot, else the record
// number + 1 in the low `index bits` bits and the hash's high bits above
// them; a key's first slot is its hash's low 32 bits times the slot count,
// shifted down 32 bits, and collisions take the next slots, the last
// followed by the first. Gram records are in strictly ascending
// byte order of text.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vanterol/core/roman_lookup/dict/lexicon_error.h"
#include "vanterol/core/roman_lookup/search_index/search_index.h"
#include "vanterol/support/bytes.h"

namespace vanterol_core::roman_lookup {

class DictionaryImageView;

inline constexpr std::uint32_t kSideIndexVersion = 6;
inline constexpr std::size_t kSideIndexHeaderSize = 64;
inline constexpr std::uint32_t kSideRankBits = 24;
inline constexpr std::uint32_t kSideRankMask = (1u << kSideRankBits) - 1;
inline constexpr std::uint32_t kMaxSideTimes = 255;

// A 64-bit digest of `bytes` (not cryptographic; it detects damage and a
// side index paired with another image).
std::uint64_t side_index_digest(vanterol_support::Bytes bytes);

// The digest that names the image a side index was built for: of the image's
// size, its header and section directory, and the strings, entries, gram
// keys and entry alias sections. Nothing when those cannot be cut out.
std::optional<std::uint64_t> side_index_image_digest(vanterol_support::Bytes image);

// The hash of a key (of a pair of keys for the pair tables) that places it
// in the side index's key tables.
std::uint64_t side_key_hash(std::string_view key);
std::uint64_t side_key_hash(std::string_view first, std::string_view second);

// One image key table's hash slots; see the layout above.
struct SideKeyTable {
  const std::uint8_t* slots = nullptr;  // slot count u32 values
  std::uint32_t count = 0;              // slot count
  std::uint32_t index_bits = 0;
  std::uint32_t records = 0;            // of the image table it was built for
  // The candidate record of `hash` at the `probe`-th slot from its first:
  // 0 for an empty slot (the key is absent), UINT32_MAX when the slot holds
  // another hash, else the record number + 1.
  std::uint32_t candidate(std::uint64_t hash, std::uint32_t probe) const {
    // probe < count, so one subtraction wraps it.
    std::uint64_t at = (static_cast<std::uint32_t>(hash) * std::uint64_t{count} >> 32) + probe;
    if (at >= count) at -= count;
    const std::uint32_t v = vanterol_support::load_u32le(slots + 4 * at);
    if (v == 0) return 0;
    const std::uint32_t high = static_cast<std::uint32_t>(hash >> 32) >> index_bits;
    if ((v >> index_bits) != high) return UINT32_MAX;
    return v & ((std::uint32_t{1} << index_bits) - 1);
  }
};

// One gram's postings: either (rank, times) values in strictly ascending
// rank, each rank below the entry count and times at least 1, or a column of
// per-rank counts.
struct SideGram {
  bool is_column = false;
  vanterol_support::Bytes ranks;   // u32 values, when not a column
  const std::uint8_t* column = nullptr;  // entry count bytes, when a column
};

class SideIndexView {
 public:
  // Checks `side` against `image` (the whole image blob it was built for)
  // and its entry count. `done_reading`, when given, is handed the image
  // once its digest is read, before the side index's own checks: a caller
  // whose blobs are mapped from a file gives those pages back, so the checks
  // never hold both blobs resident at once.
  static LexiconResult<SideIndexView> open(vanterol_support::Bytes side,
                                           vanterol_support::Bytes image,
                                           std::size_t entry_count,
                                           void (*done_reading)(vanterol_support::Bytes) = nullptr);
  // For a side index embedded in the program's read-only data beside the
  // image it was built for, which the build has opened with `open` (see
  // `vanterol-lexicon verify`): the header, every size, the counts against
  // the image and the gram and key table records are checked, so that every
  // part lies inside the bytes and every run a gram names lies inside its
  // part; the digests and the checks of each rank, posting and slot, which
  // read every byte of both blobs, are not made again, since the program's
  // own bytes cannot change while it runs. Never for bytes from a file.
  static LexiconResult<SideIndexView> open_embedded(vanterol_support::Bytes side,
                                                    vanterol_support::Bytes image,
                                                    std::size_t entry_count);

  std::size_t entry_count() const { return entry_count_; }
  std::uint32_t rank_of(std::size_t id) const {
    return vanterol_support::load_u32le(ranks_ + 4 * id);
  }
  std::uint32_t id_at(std::size_t rank) const {
    return vanterol_support::load_u32le(ids_ + 4 * rank);
  }
  // The ranks by entry id, then the entry ids by rank: what retrieval reads
  // for each of its hits, wherever they are.
  vanterol_support::Bytes rank_tables() const { return {ranks_, 8 * entry_count_}; }
  // The gram's postings, or nothing when the image has no such gram key.
  std::optional<SideGram> gram(std::string_view text) const;
  // The fuzzy search's n-gram index over the rows' roman keys, if written.
  const std::optional<search_index::NgramSearchView>& fuzzy() const { return fuzzy_; }
  // The hash slots of image section `section`'s key table, if written.
  const SideKeyTable* key_table(std::uint32_t section) const {
    return section < key_tables_.size() && key_tables_[section].slots != nullptr
               ? &key_tables_[section]
               : nullptr;
  }

 private:
  std::size_t entry_count_ = 0;
  std::size_t gram_count_ = 0;
  const std::uint8_t* ranks_ = nullptr;
  const std::uint8_t* ids_ = nullptr;
  const std::uint8_t* grams_ = nullptr;
  const std::uint8_t* postings_ = nullptr;
  const std::uint8_t* texts_ = nullptr;
  const std::uint8_t* columns_ = nullptr;
  struct Layout;
  static LexiconResult<Layout> layout(vanterol_support::Bytes side, vanterol_support::Bytes image,
                                      std::size_t entry_count);
  static SideIndexView laid_out(vanterol_support::Bytes side, const Layout& layout);
  LexiconResult<void> check_ranks() const;
  LexiconResult<void> check_grams(const Layout& layout) const;
  LexiconResult<void> check_postings() const;
  static LexiconResult<void> check_key_slots(const std::uint8_t* slot, std::uint64_t slots,
                                             std::uint64_t records, std::uint32_t index_bits);
  // Reads the key tables part (the rest of the side index after the n-gram
  // index) against `image`; with `check_slots`, each slot too.
  LexiconResult<void> open_key_tables(vanterol_support::Bytes part, vanterol_support::Bytes image,
                                      bool check_slots);
  // Attaches the n-gram index and the key tables that `layout` places in
  // `side`; with `fully_checked`, every record of both is checked.
  LexiconResult<void> open_tables(vanterol_support::Bytes side, vanterol_support::Bytes image,
                                  const Layout& layout, bool fully_checked);

  std::optional<search_index::NgramSearchView> fuzzy_;
  std::array<SideKeyTable, 30> key_tables_{};  // by image section number
};

// The side index of a validated image view cut from `image`; fails when an
// entry cannot be read, a gram posting names no entry or lists one more than
// 255 times. Grams listing at least `column_share` of the entries become
// columns.
// `fuzzy` (write_ngram_view's bytes, or empty) is stored as it is.
LexiconResult<std::vector<std::uint8_t>> write_side_index(vanterol_support::Bytes image,
                                                          const DictionaryImageView& view,
                                                          vanterol_support::Bytes fuzzy = {},
                                                          double column_share = 0.5);

// The fields retrieval breaks ties by, for one entry.
struct EntryRankKey {
  std::uint32_t frequency;
  std::string_view canonical_roman;
  std::string_view target;
  std::string_view frequency_lang;
  std::uint32_t id;
};

// How retrieval breaks ties between entries: higher frequency first, then
// canonical roman, target and frequency language in byte order, then id.
std::weak_ordering compare_entry_rank_keys(const EntryRankKey& a, const EntryRankKey& b);

// Entry ids ranked by compare_entry_rank_keys. `keys` holds every id below its
// size once; returns the rank of every id.
std::vector<std::uint32_t> rank_entries(std::vector<EntryRankKey> keys);

// rank_entries over an image's entries; empty when some entry cannot be read.
std::vector<std::uint32_t> rank_image_entries(const DictionaryImageView& view);

}  // namespace vanterol_core::roman_lookup
