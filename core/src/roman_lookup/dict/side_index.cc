/*
 * Builds and opens a side index: a byte block derived from a dictionary image that holds entry
 * ranks, gram posting lists or columns, an optional n-gram index and hash slots for the image's
 * key tables. write_side_index lays the parts out in a fixed order behind a header of counts and
 * digests, and layout and laid_out recompute the same offsets on reading, so the two sides must
 * change together. open verifies digests and contents, while open_embedded checks only shapes and
 * gram records. Postings and columns are addressed by rank, not by entry number, so the rank order
 * is shared by the whole format. A view points into the side index bytes, which must outlive it.
 */
#include "vanterol/core/roman_lookup/dict/side_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/image_grams.h"

namespace vanterol_core::roman_lookup {

namespace {

using vanterol_support::Bytes;
using vanterol_support::load_u32le;
using vanterol_support::load_u64le;

constexpr std::uint8_t kMagic[4] = {'K', 'S', 'I', '1'};
// Five 32-bit fields: text offset, text length, kind, first, count. For postings, first and count
// delimit a run of packed values; for a column, first is the column number and count is written as
// 0.
constexpr std::size_t kGramRecordSize = 20;
constexpr std::uint32_t kPostingsKind = 0;
constexpr std::uint32_t kColumnKind = 1;

namespace header {
// Byte offsets into the header. The image size and the two digests take eight bytes, the other
// fields four.
constexpr std::size_t kVersion = 4;
constexpr std::size_t kImageSize = 8;
constexpr std::size_t kImageDigest = 16;
constexpr std::size_t kPayloadDigest = 24;
constexpr std::size_t kEntryCount = 32;
constexpr std::size_t kGramCount = 36;
constexpr std::size_t kPostingCount = 40;
constexpr std::size_t kColumnCount = 44;
constexpr std::size_t kTextSize = 48;
constexpr std::size_t kFuzzySize = 52;
constexpr std::size_t kKeyTablesSize = 56;
}  // namespace header

// The image tables that get hash slots, with their record size and whether a
// record's key is a pair of strings (the two first fields) or one string.
struct KeyTableShape {
  // The section number also serves as the index into key_tables_.
  std::uint32_t section;
  std::size_t record_size;
  bool pair;
};
// Order matters: a table can share slots only with one written before it, and open_key_tables
// expects the owner to have been read first.
constexpr KeyTableShape kKeyTables[] = {
    {image_section::kExactKeys, kKeyRecordSize, false},
    {image_section::kAliasKeys, kKeyRecordSize, false},
    {image_section::kLegacyRomanKeys, kKeyRecordSize, false},
    {image_section::kLegacyNormalizedKeys, kKeyRecordSize, false},
    {image_section::kLegacyTargetKeys, kKeyRecordSize, false},
    {image_section::kLegacyPrefixKeys, kKeyRecordSize, false},
    {image_section::kLegacyTargetFrequencies, kUnigramRecordSize, false},
    {image_section::kWordUnigrams, kUnigramRecordSize, false},
    {image_section::kWordBigrams, kBigramRecordSize, true},
    {image_section::kCorpusWordUnigrams, kUnigramRecordSize, false},
    {image_section::kCorpusWordBigrams, kBigramRecordSize, true},
    {image_section::kCorpusSurfaceUnigrams, kUnigramRecordSize, false},
    {image_section::kTagUnigrams, kUnigramRecordSize, false},
    {image_section::kTagBigrams, kBigramRecordSize, true},
};
// Five 32-bit fields: section, record count, slot count, index bits, and the section that owns the
// slots.
constexpr std::size_t kKeyTableDescriptorSize = 20;
// Record numbers + 1 take the low bits of a slot, the hash the rest; at
// least four bits of hash are kept.
constexpr std::uint32_t kMaxIndexBits = 28;

// A null result also tells open_key_tables that a number read from the bytes must not be used as
// an index into key_tables_.
const KeyTableShape* key_table_shape(std::uint32_t section) {
  for (const KeyTableShape& shape : kKeyTables) {
    if (shape.section == section) return &shape;
  }
  return nullptr;
}

// Changing one of these changes the digests and key hashes, so side indexes written before would
// no longer match.
constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;

// The result depends on the order of the words mixed in. As both multipliers are odd, two
// different words mixed into the same h always give different results.
std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  return std::rotl(h + w * kP2, 31) * kP1;
}

// A little-endian u64; one plain load where the machine is little-endian.
std::uint64_t word_at(const std::uint8_t* p) {
  // The copy through memcpy allows p to be unaligned. Both branches give the same value, so
  // digests and slots agree across machines.
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  } else {
    return load_u64le(p);
  }
}

// The sections whose bytes the side index's tables are derived from: the
// strings, the entries (frequencies and keys, which fix the ranks), the gram
// keys (with each gram's posting count) and the entries' alias lists (which,
// with the entries' keys, fix which entries each gram lists). The gram
// postings section itself is not read: retrieval reads the side index's
// postings in its place, and its content follows from the sections above.
// The key tables' hash slots derive from those tables and the strings.
constexpr std::uint32_t kDerivedFrom[] = {
    image_section::kStringRefs,
    image_section::kStringBytes,
    image_section::kEntries,
    image_section::kGramKeys,
    image_section::kEntryAliasRefs,
    image_section::kEntryAliasPostings,
    image_section::kExactKeys,
    image_section::kAliasKeys,
    image_section::kLegacyRomanKeys,
    image_section::kLegacyNormalizedKeys,
    image_section::kLegacyTargetKeys,
    image_section::kLegacyPrefixKeys,
    image_section::kLegacyTargetFrequencies,
    image_section::kWordUnigrams,
    image_section::kWordBigrams,
    image_section::kCorpusWordUnigrams,
    image_section::kCorpusWordBigrams,
    image_section::kCorpusSurfaceUnigrams,
    image_section::kTagUnigrams,
    image_section::kTagBigrams,
};

// Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays 8; padded8 does the same for 8, so 9
// becomes 16.
std::uint64_t padded(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }
std::uint64_t padded8(std::uint64_t n) { return (n + 7) & ~std::uint64_t{7}; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  vanterol_support::store_u32le(out.data() + at, v);
}

// Overwrites eight bytes already present in out, low half first, which is the layout load_u64le
// reads back.
void put_u64_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  vanterol_support::store_u32le(out.data() + at, static_cast<std::uint32_t>(v));
  vanterol_support::store_u32le(out.data() + at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Mixes the 8-byte words of the `left` bytes at `p`, then their shorter tail,
// into `h` and spreads its bits.
std::uint64_t mix_rest(std::uint64_t h, const std::uint8_t* p, std::size_t left) {
  for (; left >= 8; p += 8, left -= 8) h = mix(h, word_at(p));
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < left; ++i) tail |= std::uint64_t{p[i]} << (8 * i);
  // The tail is padded with zeros, so the number of left-over bytes (0 to 7) is folded in: one
  // zero byte gives 0 ^ 1 and two give 0 ^ 2.
  h = mix(h, tail ^ left);
  // Folds high bits into low ones. table_slots takes a slot's position from the low half of a key
  // hash and its stored bits from the high half, so both halves need to vary.
  h ^= h >> 33;
  h *= kP2;
  return h ^ (h >> 29);
}

tl::unexpected<LexiconError> refused(const char* why) {
  return parse_error(std::string("side index refused: ") + why);
}

}  // namespace

// The lanes start from different values and are rotated by different amounts when summed, so it
// matters which lane a word fell into. For 70 bytes, two stripes use 64 and mix_rest takes the
// last 6 as a tail; under 32 bytes the lanes keep their start values.
std::uint64_t side_index_digest(Bytes bytes) {
  // Four independent lanes over 32-byte stripes, then the tail word by word.
  std::uint64_t lane[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left >= 32) {
    lane[0] = mix(lane[0], word_at(p));
    lane[1] = mix(lane[1], word_at(p + 8));
    lane[2] = mix(lane[2], word_at(p + 16));
    lane[3] = mix(lane[3], word_at(p + 24));
    p += 32;
    left -= 32;
  }
  std::uint64_t h = std::rotl(lane[0], 1) + std::rotl(lane[1], 7) + std::rotl(lane[2], 12) +
                    std::rotl(lane[3], 18);
  h ^= static_cast<std::uint64_t>(bytes.size()) * kP3;
  h = mix_rest(h, p, left) * kP3;
  return h ^ (h >> 32);
}

// The length goes in before the bytes. Whoever probes the slots must use this same hash, since
// table_slots places the keys by it.
std::uint64_t side_key_hash(std::string_view key) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(key.data());
  std::size_t left = key.size();
  return mix_rest(mix(kP3, static_cast<std::uint64_t>(left) * kP1), p, left);
}

// Hashes the strings separately instead of joining them, so ("ab", "c") and ("a", "bc") feed in
// different values, and swapping the two strings matters as well.
std::uint64_t side_key_hash(std::string_view first, std::string_view second) {
  std::uint64_t h = mix(side_key_hash(first), side_key_hash(second));
  h ^= h >> 31;
  h *= kP1;
  return h ^ (h >> 29);
}

// Each section enters as its own digest, in the order of kDerivedFrom, so reordering that list
// changes the result. Nothing is returned when the image is shorter than its header or a section
// cannot be cut from it.
std::optional<std::uint64_t> side_index_image_digest(Bytes image) {
  if (image.size() < kDictionaryHeaderSize) return std::nullopt;
  std::uint64_t h = mix(kP3, static_cast<std::uint64_t>(image.size()));
  h = mix(h, side_index_digest(image.first(kDictionaryHeaderSize)));
  for (const std::uint32_t n : kDerivedFrom) {
    auto bytes = section(image, n);
    if (!bytes) return std::nullopt;
    h = mix(h, side_index_digest(*bytes));
  }
  return h;
}

// Where the parts of a side index lie, read from its header.
struct SideIndexView::Layout {
  // Counts and sizes come from 32-bit header fields but are kept in 64 bits for the offset
  // arithmetic. The two _at values are offsets from the start of the side index.
  std::uint64_t entries, grams, postings, columns, text_size;
  std::uint64_t fuzzy_at, fuzzy_size, key_tables_at, key_tables_size;
};

// Checks the header against the lengths at hand without reading the payload. The length test comes
// first because the later ones read header fields.
LexiconResult<SideIndexView::Layout> SideIndexView::layout(Bytes side, Bytes image,
                                                          std::size_t entry_count) {
  if (side.size() < kSideIndexHeaderSize) return refused("shorter than its header");
  if (std::memcmp(side.data(), kMagic, 4) != 0) return refused("bad magic");
  if (load_u32le(side.data() + header::kVersion) != kSideIndexVersion) {
    return refused("unsupported version");
  }
  const std::uint8_t* h = side.data();
  if (load_u64le(h + header::kImageSize) != image.size()) {
    return refused("built for another image");
  }
  Layout l{};
  l.entries = load_u32le(h + header::kEntryCount);
  l.grams = load_u32le(h + header::kGramCount);
  l.postings = load_u32le(h + header::kPostingCount);
  l.columns = load_u32le(h + header::kColumnCount);
  l.text_size = load_u32le(h + header::kTextSize);
  l.fuzzy_size = load_u32le(h + header::kFuzzySize);
  l.key_tables_size = load_u32le(h + header::kKeyTablesSize);
  // The entry count sets the size of the rank and id tables and the width of each column, so it
  // must agree with the image before an offset is derived from it.
  if (l.entries != entry_count) return refused("entry count differs from the image's");
  // Every term is below 2^32 times a small factor, so the sum cannot wrap.
  l.fuzzy_at = padded8(kSideIndexHeaderSize + 8 * l.entries + kGramRecordSize * l.grams +
                       4 * l.postings + padded(l.text_size) + l.columns * l.entries);
  l.key_tables_at = padded8(l.fuzzy_at + l.fuzzy_size);
  // Exact equality leaves no room for trailing bytes, and it lets open_tables take everything from
  // key_tables_at onwards as the key tables.
  if (l.key_tables_at + l.key_tables_size != side.size()) {
    return refused("sizes do not match its length");
  }
  return l;
}

// Pointers follow the order in which write_side_index appends the parts. With 3 entries, 2 grams,
// 4 postings, 5 text bytes and 1 column, they lie at 0 (ranks), 12 (ids), 24 (grams), 64
// (postings), 80 (texts) and 88 (columns) past the header. Nothing is copied.
SideIndexView SideIndexView::laid_out(Bytes side, const Layout& l) {
  SideIndexView view;
  view.entry_count_ = static_cast<std::size_t>(l.entries);
  view.gram_count_ = static_cast<std::size_t>(l.grams);
  view.ranks_ = side.data() + kSideIndexHeaderSize;
  view.ids_ = view.ranks_ + 4 * l.entries;
  view.grams_ = view.ids_ + 4 * l.entries;
  view.postings_ = view.grams_ + kGramRecordSize * l.grams;
  view.texts_ = view.postings_ + 4 * l.postings;
  view.columns_ = view.texts_ + padded(l.text_size);
  return view;
}

// The order of the checks matters: check_postings follows the runs that check_grams has bounded,
// and both need the pointers that laid_out sets from a layout already matched to the length.
LexiconResult<SideIndexView> SideIndexView::open(Bytes side, Bytes image,
                                                 std::size_t entry_count,
                                                 void (*done_reading)(Bytes)) {
  auto l = layout(side, image, entry_count);
  if (!l) return tl::unexpected(std::move(l.error()));
  const std::uint8_t* h = side.data();
  // The image first: the checks below read the whole payload more than once,
  // so it is the image's pages that are handed back between the two.
  if (side_index_image_digest(image) != load_u64le(h + header::kImageDigest)) {
    return refused("built for another image");
  }
  // The image must stay readable after this call, as open_key_tables still cuts sections from it
  // to compare record counts.
  if (done_reading != nullptr) done_reading(image);
  if (side_index_digest(side.subspan(kSideIndexHeaderSize)) !=
      load_u64le(h + header::kPayloadDigest)) {
    return refused("payload digest mismatch");
  }
  SideIndexView view = laid_out(side, *l);
  if (auto ok = view.check_ranks(); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = view.check_grams(*l); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = view.check_postings(); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = view.open_tables(side, image, *l, true); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  return view;
}

// Leaves out both digests, the rank and posting checks and the slot contents, so opening does not
// read through the image or the large tables. The ranks, postings and slots are taken as they
// stand; a caller who needs them verified uses open.
LexiconResult<SideIndexView> SideIndexView::open_embedded(Bytes side, Bytes image,
                                                          std::size_t entry_count) {
  auto l = layout(side, image, entry_count);
  if (!l) return tl::unexpected(std::move(l.error()));
  SideIndexView view = laid_out(side, *l);
  // The gram records are few, and the bounds of every posting run hang on them.
  if (auto ok = view.check_grams(*l); !ok) return tl::unexpected(std::move(ok.error()));
  if (auto ok = view.open_tables(side, image, *l, false); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  return view;
}

LexiconResult<void> SideIndexView::open_tables(Bytes side, Bytes image, const Layout& l,
                                               bool fully_checked) {
  // A size of zero means that the side index was written without an n-gram index, and fuzzy_ is
  // then left untouched.
  if (l.fuzzy_size > 0) {
    const Bytes fuzzy =
        side.subspan(static_cast<std::size_t>(l.fuzzy_at), static_cast<std::size_t>(l.fuzzy_size));
    fuzzy_ = fully_checked ? search_index::NgramSearchView::open(fuzzy)
                           : search_index::NgramSearchView::open_embedded(fuzzy);
    if (!fuzzy_) return refused("bad n-gram index");
  }
  if (l.key_tables_size == 0) return {};
  return open_key_tables(side.subspan(static_cast<std::size_t>(l.key_tables_at)), image,
                         fully_checked);
}

// Ranks and ids are inverse permutations of 0..entries-1.
LexiconResult<void> SideIndexView::check_ranks() const {
  // If id_at(rank_of(id)) gives back every id, no two ids share a rank, so n ids fill all n ranks.
  // For example, ranks {2, 0, 1} need ids {1, 2, 0}: entry 0 has rank 2, and place 2 holds 0. With
  // no entries the loop does not run, so entry_count_ - 1 is never computed for zero.
  bool bad = false;
  for (std::size_t id = 0; id < entry_count_; ++id) {
    const std::uint32_t rank = rank_of(id);
    bad |= rank >= entry_count_ || id_at(std::min<std::size_t>(rank, entry_count_ - 1)) != id;
  }
  if (bad) return refused("ranks are not a permutation");
  return {};
}

LexiconResult<void> SideIndexView::check_grams(const Layout& l) const {
  std::string_view previous;
  std::uint64_t run_end = 0;  // where the last gram's postings end
  for (std::size_t g = 0; g < gram_count_; ++g) {
    const std::uint8_t* r = grams_ + kGramRecordSize * g;
    const std::uint64_t offset = load_u32le(r), length = load_u32le(r + 4);
    const std::uint32_t kind = load_u32le(r + 8);
    const std::uint64_t first = load_u32le(r + 12), count = load_u32le(r + 16);
    // Must precede the string_view below, which would otherwise reach past the text part.
    if (offset + length > l.text_size) return refused("gram text out of bounds");
    const std::string_view text(reinterpret_cast<const char*>(texts_) + offset,
                                static_cast<std::size_t>(length));
    // The binary search in gram relies on this strict order. The g > 0 test is needed because
    // previous starts out empty and would compare equal to an empty first gram.
    if (g > 0 && compare_image_keys(previous, text) >= 0) return refused("grams out of order");
    previous = text;
    if (kind == kPostingsKind) {
      if (first + count > l.postings) return refused("postings out of bounds");
      // Two runs of 3 and 2 postings must start at 0 and 3, and the total must be 5. Runs
      // therefore cannot overlap, which bounds the work of check_postings by the number of
      // postings.
      if (first != run_end) return refused("posting runs not laid one after another");
      run_end = first + count;
    } else if (kind != kColumnKind || first >= l.columns) {
      return refused("bad gram kind");
    }
  }
  // Catches postings left over after the last run, which no gram would reach.
  if (run_end != l.postings) return refused("posting runs not laid one after another");
  return {};
}

// Run by run (check_grams has found them laid one after another, so this
// reads each posting once), with no early exit inside a run, so that it runs
// as a tight loop over the packed values.
LexiconResult<void> SideIndexView::check_postings() const {
  std::uint32_t bad = 0;
  std::uint32_t unordered = 0;
  // Nothing is lost in the cast: layout has found the count equal to a 32-bit header field.
  const auto entries = static_cast<std::uint32_t>(entry_count_);
  for (std::size_t g = 0; g < gram_count_; ++g) {
    const std::uint8_t* r = grams_ + kGramRecordSize * g;
    if (load_u32le(r + 8) != kPostingsKind) continue;
    const std::uint8_t* p = postings_ + std::size_t{4} * load_u32le(r + 12);
    const std::uint32_t count = load_u32le(r + 16);
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < count; ++i, p += 4) {
      const std::uint32_t v = load_u32le(p);
      const std::uint32_t rank = v & kSideRankMask;
      // The bits above the rank hold how often the gram lists the entry. Zero is refused, since an
      // entry that the gram does not list has no posting at all.
      bad |= static_cast<std::uint32_t>(rank >= entries) |
             static_cast<std::uint32_t>((v >> kSideRankBits) == 0);
      // The first posting is exempt because previous starts at 0, and rank 0 is a valid first
      // value.
      unordered |= static_cast<std::uint32_t>(i > 0 && rank <= previous);
      previous = rank;
    }
  }
  if (bad != 0) return refused("posting names no entry");
  if (unordered != 0) return refused("a gram's postings are not in strictly ascending rank");
  return {};
}

// Each record at most once and an empty slot left, so every probe ends.
LexiconResult<void> SideIndexView::check_key_slots(const std::uint8_t* slot, std::uint64_t slots,
                                                   std::uint64_t records,
                                                   std::uint32_t index_bits) {
  // The caller has limited index_bits to kMaxIndexBits, which keeps this shift in range.
  const std::uint32_t index_mask = (std::uint32_t{1} << index_bits) - 1;
  std::uint64_t used = 0;
  std::uint32_t bad = 0;
  for (std::uint64_t i = 0; i < slots; ++i) {
    const std::uint32_t v = load_u32le(slot + 4 * i);
    const std::uint32_t record = v & index_mask;
    used += v != 0;
    // Record numbers are stored plus one, so the index part runs from 1 to records. An index part
    // of 0 under set hash bits names no record and is refused.
    bad |= static_cast<std::uint32_t>(v != 0 && (record == 0 || record > records));
  }
  if (bad != 0) return refused("key slot names no record");
  // The caller has required more slots than records, so at most records used slots leaves at least
  // one empty.
  if (used > records) return refused("key table holds too many slots");
  return {};
}

// The part holds a table count, that many descriptors, and then the slots of the tables that own
// some, in descriptor order without gaps. The cursor `at` walks through those slots and must
// finish exactly at the end.
LexiconResult<void> SideIndexView::open_key_tables(Bytes part, Bytes image, bool check_slots) {
  if (part.size() < 4) return refused("key tables cut short");
  const std::uint64_t count = load_u32le(part.data());
  if (count > std::size(kKeyTables)) return refused("too many key tables");
  std::uint64_t at = 4 + kKeyTableDescriptorSize * count;
  if (at > part.size()) return refused("key tables cut short");
  for (std::uint64_t t = 0; t < count; ++t) {
    const std::uint8_t* d = part.data() + 4 + kKeyTableDescriptorSize * t;
    const std::uint32_t number = load_u32le(d);
    const std::uint64_t records = load_u32le(d + 4);
    const std::uint64_t slots = load_u32le(d + 8);
    const std::uint32_t index_bits = load_u32le(d + 12);
    const std::uint32_t owner = load_u32le(d + 16);
    const KeyTableShape* shape = key_table_shape(number);
    // The shape is tested first because only a known section number may index key_tables_. A table
    // already filled in means that the section is listed twice.
    if (shape == nullptr || key_tables_[number].slots != nullptr) {
      return refused("bad key table section");
    }
    auto table = section(image, number);
    // A slot yields a record number, so the count must match the image's table for that number to
    // stay within it.
    if (!table || table->size() / shape->record_size != records) {
      return refused("key table record count differs from the image's");
    }
    if (owner != number) {
      // The slots of a table read before, whose keys are this table's.
      const KeyTableShape* owner_shape = key_table_shape(owner);
      const SideKeyTable* shared = owner_shape ? &key_tables_[owner] : nullptr;
      // Each field must agree, as the shared slots are probed with this table's own keys and
      // record numbers.
      if (shared == nullptr || shared->slots == nullptr || owner_shape->pair != shape->pair ||
          shared->records != records || shared->count != slots ||
          shared->index_bits != index_bits) {
        return refused("key table shares no matching table's slots");
      }
      // Copies the slot pointer and the shape. The cursor does not move, because a sharing table
      // stores no slots.
      key_tables_[number] = *shared;
      continue;
    }
    // More slots than records leaves room for an empty one, and record numbers up to `records`
    // must fit in index_bits: 7 records fit in 3 bits, 8 need 4. The limit on index_bits is tested
    // before the shift that uses it.
    if (slots <= records || index_bits > kMaxIndexBits ||
        records >= (std::uint64_t{1} << index_bits)) {
      return refused("bad key table shape");
    }
    if (at + 4 * slots > part.size()) return refused("key tables cut short");
    const std::uint8_t* slot = part.data() + at;
    if (check_slots) {
      if (auto ok = check_key_slots(slot, slots, records, index_bits); !ok) return ok;
    }
    key_tables_[number] = SideKeyTable{slot, static_cast<std::uint32_t>(slots), index_bits,
                                       static_cast<std::uint32_t>(records)};
    at += 4 * slots;
  }
  if (at != part.size()) return refused("key tables sizes do not match");
  return {};
}

// Binary search over the gram records, which depends on the order check_grams has verified. Either
// form of result points into the side index bytes; a gram not present gives nothing.
std::optional<SideGram> SideIndexView::gram(std::string_view text) const {
  std::size_t lo = 0;
  std::size_t hi = gram_count_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint8_t* r = grams_ + kGramRecordSize * mid;
    const std::string_view stored(reinterpret_cast<const char*>(texts_) + load_u32le(r),
                                  load_u32le(r + 4));
    const int c = compare_image_keys(stored, text);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      SideGram out;
      const std::size_t first = load_u32le(r + 12);
      // A column has one byte per entry, indexed by rank, with 0 where the gram does not list the
      // entry. Postings are packed 32-bit values, so the run is four bytes times its count.
      if (load_u32le(r + 8) == kColumnKind) {
        out.is_column = true;
        out.column = columns_ + first * entry_count_;
      } else {
        out.ranks = Bytes(postings_ + 4 * first, std::size_t{4} * load_u32le(r + 16));
      }
      return out;
    }
  }
  return std::nullopt;
}

// The operands are swapped for the frequency so that the most frequent entry comes first, while
// the later fields ascend. The id comes last, so two distinct entries never tie and the ranks do
// not depend on how std::sort treats equal elements.
std::weak_ordering compare_entry_rank_keys(const EntryRankKey& a, const EntryRankKey& b) {
  if (a.frequency != b.frequency) return b.frequency <=> a.frequency;
  if (const auto c = a.canonical_roman <=> b.canonical_roman; c != 0) return c;
  if (const auto c = a.target <=> b.target; c != 0) return c;
  if (const auto c = a.frequency_lang <=> b.frequency_lang; c != 0) return c;
  return a.id <=> b.id;
}

// The ids must be 0 to size - 1, each once, since they index the result. With frequencies 5, 9 and
// 7 for ids 0, 1 and 2, the sorted order is 1, 2, 0 and the returned ranks are {2, 0, 1}.
std::vector<std::uint32_t> rank_entries(std::vector<EntryRankKey> keys) {
  std::sort(keys.begin(), keys.end(), [](const EntryRankKey& a, const EntryRankKey& b) {
    return compare_entry_rank_keys(a, b) < 0;
  });
  std::vector<std::uint32_t> rank(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) rank[keys[i].id] = static_cast<std::uint32_t>(i);
  return rank;
}

std::vector<std::uint32_t> rank_image_entries(const DictionaryImageView& view) {
  const Bytes table = view.section(image_section::kEntries);
  const std::size_t count = table.size() / kEntrySize;
  // Failure is reported as an empty vector, here and for an unreadable string. An image without
  // entries gives the same result, so write_side_index tells them apart by comparing the size with
  // the entry count.
  if (count >= std::numeric_limits<std::uint32_t>::max()) return {};
  std::vector<EntryRankKey> keys;
  keys.reserve(count);
  for (std::size_t id = 0; id < count; ++id) {
    const std::uint8_t* record = table.data() + id * kEntrySize;
    auto text = [&](std::size_t field) {
      return view.string(load_u32le(record + 4 * field));
    };
    auto roman = text(entry_field::kCanonicalRoman);
    auto target = text(entry_field::kTarget);
    auto lang = text(entry_field::kFrequencyLang);
    if (!roman || !target || !lang) return {};
    keys.push_back(EntryRankKey{load_u32le(record + 4 * entry_field::kFrequency), *roman, *target,
                                *lang, static_cast<std::uint32_t>(id)});
  }
  return rank_entries(std::move(keys));
}

namespace {

// One key table's keys (a pair for the pair tables) in record order, or
// nothing when a key cannot be read or the keys are not strictly ascending
// (a binary search answers such a table).
using TableKeys = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<TableKeys> table_keys(const DictionaryImageView& view, const KeyTableShape& shape) {
  const Bytes table = view.section(shape.section);
  const std::size_t records = table.size() / shape.record_size;
  TableKeys keys;
  keys.reserve(records);
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint8_t* record = table.data() + r * shape.record_size;
    auto first = view.string(load_u32le(record));
    // A single-key table repeats its key as the second half, so that TableKeys of either kind can
    // be compared with ==.
    auto second = shape.pair ? view.string(load_u32le(record + 4)) : first;
    if (!first || !second) return std::nullopt;
    if (r > 0) {
      int c = compare_image_keys(keys.back().first, *first);
      // The second string decides only when the first strings are equal, which is the order of a
      // pair table.
      if (shape.pair && c == 0) c = compare_image_keys(keys.back().second, *second);
      if (c >= 0) return std::nullopt;
    }
    keys.emplace_back(*first, *second);
  }
  return keys;
}

// The slots of one table: two thirds full, so that probe runs stay short;
// any count, not the next power of two, which left the largest table a
// third full.
std::vector<std::uint32_t> table_slots(const TableKeys& keys, bool pair, std::uint32_t index_bits) {
  // Ten keys get 10 + 5 + 1 = 16 slots. The extra one guarantees an empty slot even for a single
  // key, so the probe loop below always ends.
  const std::size_t slot_count = keys.size() + keys.size() / 2 + 1;
  std::vector<std::uint32_t> slots(slot_count, 0);
  for (std::size_t r = 0; r < keys.size(); ++r) {
    const std::uint64_t hash =
        pair ? side_key_hash(keys[r].first, keys[r].second) : side_key_hash(keys[r].first);
    // Scales the low half of the hash to 0..slot_count - 1 without a division: 0x80000000 with 16
    // slots gives 8. On a collision the probe steps to the next slot and wraps at the end, and a
    // reader has to follow the same path.
    std::size_t i = static_cast<std::size_t>(static_cast<std::uint32_t>(hash) *
                                             std::uint64_t{slot_count} >> 32);
    while (slots[i] != 0) i = i + 1 == slot_count ? 0 : i + 1;
    // The low index_bits of the upper half make way for the record number. With 10 records and so
    // 4 index bits, an upper half of 0xABCDEF12 and r = 4 give the slot 0xABCDEF15. As r + 1 is at
    // least 1, a used slot is never 0, the mark of an empty one.
    const std::uint32_t high = static_cast<std::uint32_t>(hash >> 32) >> index_bits;
    slots[i] = high << index_bits | static_cast<std::uint32_t>(r + 1);
  }
  return slots;
}

// The hash slots of every key table of `view` that is non-empty, readable
// and in strictly ascending key order. A table whose keys are those of a
// table written before it, record by record (the exact and the normalised
// keys, the words and their frequencies), shares that table's slots.
std::vector<std::uint8_t> write_key_tables(const DictionaryImageView& view) {
  // Keeps the keys of the tables that wrote their own slots, for comparison with later ones. A
  // sharing table is not added, so an owner always has slots of its own.
  struct Written {
    std::uint32_t section;
    bool pair;
    TableKeys keys;
    std::uint32_t slot_count;
  };
  std::vector<Written> written;
  std::vector<std::uint8_t> descriptors, slots;
  for (const KeyTableShape& shape : kKeyTables) {
    const std::size_t records = view.section(shape.section).size() / shape.record_size;
    // The fewest bits that can hold the largest stored number, which is `records` itself: 10
    // records take 4 bits. This meets the reader's test that records be below 1 << index_bits.
    const auto index_bits = static_cast<std::uint32_t>(std::bit_width(records));
    if (records == 0 || index_bits > kMaxIndexBits) continue;
    std::optional<TableKeys> keys = table_keys(view, shape);
    // Such a table is left out without failing the write, and so gets no descriptor.
    if (!keys) continue;
    const auto same = std::find_if(written.begin(), written.end(), [&](const Written& w) {
      return w.pair == shape.pair && w.keys == *keys;
    });
    std::uint32_t owner = shape.section;
    std::uint32_t slot_count = 0;
    if (same != written.end()) {
      owner = same->section;
      slot_count = same->slot_count;
    } else {
      const std::vector<std::uint32_t> own = table_slots(*keys, shape.pair, index_bits);
      slot_count = static_cast<std::uint32_t>(own.size());
      for (std::uint32_t v : own) put_u32(slots, v);
      written.push_back({shape.section, shape.pair, std::move(*keys), slot_count});
    }
    // The five fields must keep this order, as open_key_tables reads them at offsets 0, 4, 8, 12
    // and 16.
    put_u32(descriptors, shape.section);
    put_u32(descriptors, static_cast<std::uint32_t>(records));
    put_u32(descriptors, slot_count);
    put_u32(descriptors, index_bits);
    put_u32(descriptors, owner);
  }
  std::vector<std::uint8_t> out;
  // The count is written even when no table qualified. The part is then four zero bytes, which
  // open_key_tables accepts as an empty list.
  put_u32(out, static_cast<std::uint32_t>(descriptors.size() / kKeyTableDescriptorSize));
  out.insert(out.end(), descriptors.begin(), descriptors.end());
  out.insert(out.end(), slots.begin(), slots.end());
  return out;
}

}  // namespace

// Builds the parts in separate buffers, since the header counts and text offsets are only known as
// the grams are walked, and then joins them in the order that laid_out expects. The n-gram index
// is copied in as given; empty bytes leave it out.
LexiconResult<std::vector<std::uint8_t>> write_side_index(Bytes image,
                                                          const DictionaryImageView& view,
                                                          Bytes fuzzy, double column_share) {
  // The largest allowed count must survive the shift above the rank bits, or packed postings would
  // lose its top bits.
  static_assert(kMaxSideTimes << kSideRankBits >> kSideRankBits == kMaxSideTimes);
  const std::vector<std::uint32_t> rank = rank_image_entries(view);
  const std::size_t n = view.section(image_section::kEntries).size() / kEntrySize;
  if (rank.size() != n) return parse_error("side index: an image entry cannot be read");
  // A rank has to fit in the low kSideRankBits of a posting.
  if (n > kSideRankMask) return parse_error("side index: too many entries");
  std::vector<std::uint32_t> id_at(n);
  for (std::size_t id = 0; id < n; ++id) id_at[rank[id]] = static_cast<std::uint32_t>(id);

  // The image's gram postings, or those its entries' keys imply when it
  // leaves them out.
  auto grams = image_grams(view);
  if (!grams) return parse_error("side index: " + grams.error().message());
  const std::size_t gram_count = grams->size();
  std::vector<std::uint8_t> records, postings, texts, columns;
  std::vector<std::uint32_t> ranks;
  // Indexed by rank and reused for all grams. Only the ranks a gram touched are reset at the end
  // of its turn, so the cost follows the postings and not grams times entries.
  std::vector<std::uint32_t> times(n);
  std::uint32_t column_count = 0;
  std::uint32_t posting_count = 0;
  for (const ImageGram& gram : *grams) {
    const std::string_view text = gram.text;
    // Each entry once, with the number of times the gram lists it.
    ranks.clear();
    for (const std::uint32_t id : gram.entries) {
      if (id >= n) return parse_error("side index: a gram posting names no entry");
      // The first occurrence records the rank and later ones only raise its count. If ids 4 and 7
      // have ranks 2 and 0, the list {4, 4, 7} ends as sorted ranks {0, 2} with counts 1 and 2.
      if (times[rank[id]]++ == 0) ranks.push_back(rank[id]);
    }
    std::sort(ranks.begin(), ranks.end());
    bool fits = true;
    for (std::uint32_t r : ranks) fits = fits && times[r] <= kMaxSideTimes;
    if (!fits) return parse_error("side index: a gram lists one entry too often");
    // A column costs n bytes and postings cost four bytes per entry, so the two are equal in size
    // at a share of 0.25: 250 of 1000 entries take 1000 bytes either way. Without the n > 0 test,
    // an empty image would satisfy 0 >= 0.
    const bool as_column =
        n > 0 && static_cast<double>(ranks.size()) >= column_share * static_cast<double>(n);
    // The offset is taken before the text is appended at the end of the loop, so it points to this
    // gram's first byte.
    put_u32(records, static_cast<std::uint32_t>(texts.size()));
    put_u32(records, static_cast<std::uint32_t>(text.size()));
    if (as_column) {
      put_u32(records, kColumnKind);
      put_u32(records, column_count++);
      put_u32(records, 0);
      const std::size_t at = columns.size();
      columns.resize(at + n, 0);
      for (std::uint32_t r : ranks) columns[at + r] = static_cast<std::uint8_t>(times[r]);
    } else {
      // Compares against the room that is left, as adding first could wrap the 32-bit counter.
      if (ranks.size() > std::numeric_limits<std::uint32_t>::max() - posting_count) {
        return parse_error("side index: too many postings");
      }
      put_u32(records, kPostingsKind);
      put_u32(records, posting_count);
      put_u32(records, static_cast<std::uint32_t>(ranks.size()));
      // The shift binds tighter than the |, so the count lands above the rank. The ranks are
      // sorted and distinct here, which gives the strict order that check_postings demands.
      for (std::uint32_t r : ranks) put_u32(postings, r | times[r] << kSideRankBits);
      posting_count += static_cast<std::uint32_t>(ranks.size());
    }
    for (std::uint32_t r : ranks) times[r] = 0;
    texts.insert(texts.end(), text.begin(), text.end());
  }
  const std::size_t text_size = texts.size();
  // The header gets the unpadded size and layout adds the padding again. Storing the padded size
  // would let gram texts reach into the zeros.
  texts.resize(static_cast<std::size_t>(padded(text_size)), 0);

  // The header starts as zeros and is filled in place as the sizes become known; the parts are
  // appended behind it.
  std::vector<std::uint8_t> out(kSideIndexHeaderSize, 0);
  std::memcpy(out.data(), kMagic, 4);
  vanterol_support::store_u32le(out.data() + header::kVersion, kSideIndexVersion);
  put_u64_at(out, header::kImageSize, image.size());
  const auto image_digest = side_index_image_digest(image);
  if (!image_digest) return parse_error("side index: the image's sections cannot be cut");
  put_u64_at(out, header::kImageDigest, *image_digest);
  vanterol_support::store_u32le(out.data() + header::kEntryCount, static_cast<std::uint32_t>(n));
  vanterol_support::store_u32le(out.data() + header::kGramCount,
                                static_cast<std::uint32_t>(gram_count));
  vanterol_support::store_u32le(out.data() + header::kPostingCount, posting_count);
  vanterol_support::store_u32le(out.data() + header::kColumnCount, column_count);
  vanterol_support::store_u32le(out.data() + header::kTextSize,
                                static_cast<std::uint32_t>(text_size));
  // From here on the order of the appends is the format: ranks, ids, gram records, postings,
  // texts, columns, n-gram index, key tables.
  for (std::uint32_t r : rank) put_u32(out, r);
  for (std::uint32_t id : id_at) put_u32(out, id);
  out.insert(out.end(), records.begin(), records.end());
  out.insert(out.end(), postings.begin(), postings.end());
  out.insert(out.end(), texts.begin(), texts.end());
  out.insert(out.end(), columns.begin(), columns.end());
  if (fuzzy.size() > std::numeric_limits<std::uint32_t>::max()) {
    return parse_error("side index: n-gram index too large");
  }
  // Pads the total length including the header, as layout does. Padding the columns alone could
  // put the n-gram index at another offset than the reader computes.
  out.resize(static_cast<std::size_t>(padded8(out.size())), 0);
  out.insert(out.end(), fuzzy.begin(), fuzzy.end());
  vanterol_support::store_u32le(out.data() + header::kFuzzySize,
                                static_cast<std::uint32_t>(fuzzy.size()));
  out.resize(static_cast<std::size_t>(padded8(out.size())), 0);
  const std::vector<std::uint8_t> key_tables = write_key_tables(view);
  if (key_tables.size() > std::numeric_limits<std::uint32_t>::max()) {
    return parse_error("side index: key tables too large");
  }
  out.insert(out.end(), key_tables.begin(), key_tables.end());
  vanterol_support::store_u32le(out.data() + header::kKeyTablesSize,
                                static_cast<std::uint32_t>(key_tables.size()));
  // Comes last because it covers every byte behind the header; a later change to the payload would
  // make open refuse the result. The header itself lies outside this digest.
  put_u64_at(out, header::kPayloadDigest,
             side_index_digest(Bytes(out).subspan(kSideIndexHeaderSize)));
  return out;
}

}  // namespace vanterol_core::roman_lookup
