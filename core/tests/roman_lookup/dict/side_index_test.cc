// The side index: what it holds against the image it was built from, what
// opening refuses, and that an engine answers the same with it, without it,
// and with a damaged one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decoder/weighted_span/weighted_span_fixture.h"
#include "vanterol/core/decoder/live_config.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"
#include "vanterol/core/roman_lookup/dict/side_index.h"
#include "vanterol/core/roman_lookup/engine/transliterator.h"

namespace vanterol_core::roman_lookup {
namespace {

using decoder::weighted_span::testing::fixture_rows;
using decoder::weighted_span::testing::fixture_stats;
using vanterol_support::load_u32le;
using vanterol_support::store_u32le;

using ByteVec = std::vector<std::uint8_t>;

// A failed build is recorded with EXPECT and an empty vector is returned, because ASSERT cannot be
// used in a function that returns a value. The calling test goes on, but it is already marked as
// failed.
ByteVec image_of(const std::vector<Entry>& rows) {
  auto bytes = write_dictionary_image(rows, fixture_stats());
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : ByteVec{};
}

// The view's sections point into `image` itself, so the vector must outlive the view and must not
// be resized while the view is in use.
DictionaryImageView view_of(const ByteVec& image) {
  auto view = DictionaryImageView::from_image(image);
  EXPECT_TRUE(view);
  return view ? *view : DictionaryImageView{};
}

// Entry records have one fixed size, so the length of their section in bytes gives their number.
// Tests pass this count when they open a side index.
std::size_t entries_of(const DictionaryImageView& view) {
  return view.section(image_section::kEntries).size() / kEntrySize;
}

// `column_share` steers which grams are stored as columns and which as lists of postings: the
// tests expect 2.0 to give no columns and 0.0 to give only columns.
ByteVec side_of(const ByteVec& image, double column_share = 0.5) {
  auto side = write_side_index(image, view_of(image), {}, column_share);
  EXPECT_TRUE(side) << (side ? "" : side.error().display());
  return side ? *side : ByteVec{};
}

// Stores a fresh payload digest, so that only the later checks can refuse.
void reseal(ByteVec& side) {
  // The digest covers the bytes from 64 to the end. Its own field at 24 to 31 lies before that
  // range, so writing it does not change what it was computed from. The low half is stored first.
  const std::uint64_t d = side_index_digest(vanterol_support::Bytes(side).subspan(64));
  store_u32le(side.data() + 24, static_cast<std::uint32_t>(d));
  store_u32le(side.data() + 28, static_cast<std::uint32_t>(d >> 32));
}

// Where the first key table lies in a side index: its descriptor, its
// slots, its record and slot counts.
struct KeyTablesAt {
  // `first` and `slots` are byte offsets from the start of the side index, ready to be added to
  // `side.data()`. `records` and `slot_count` are numbers of items, not bytes.
  std::size_t first, slots;
  std::uint32_t records, slot_count;
};
// The key tables are the last part of the side index and the header value at 56 is their size in
// bytes, so their start is found by counting back from the end. A 4-byte table count comes first,
// then 20 bytes of descriptor for each table, then the slots. With three tables the descriptors
// start 4 bytes into the part and the slots 64 bytes in (4 + 3 * 20). The offsets hold only for an
// undamaged side index.
KeyTablesAt key_tables_at(const ByteVec& side) {
  const std::size_t part = side.size() - load_u32le(side.data() + 56);
  const std::size_t count = load_u32le(side.data() + part);
  EXPECT_GT(count, 0u);
  const std::size_t first = part + 4;
  return {first, first + 20 * count, load_u32le(side.data() + first + 4),
          load_u32le(side.data() + first + 8)};
}

// Where the side index's first gram records with postings (not a column)
// lie, the first of them with at least two postings.
struct PostingRunAt {
  // Both are byte offsets: `record` of the gram's 20-byte record, `postings` of its first 4-byte
  // posting.
  std::size_t record, postings;
};
// Walks the gram records, which follow the 64-byte header and two 4-byte values for each entry.
// With 10 entries they start at 64 + 80 = 144.
PostingRunAt posting_run_at(const ByteVec& side) {
  const std::size_t n = load_u32le(side.data() + 32);
  const std::size_t grams = load_u32le(side.data() + 36);
  const std::size_t records = 64 + 8 * n;
  for (std::size_t g = 0; g < grams; ++g) {
    const std::size_t r = records + 20 * g;
    // The value at 8 is zero for a gram kept as postings, and the one at 16 is its number of
    // postings. At least two are needed because the callers swap the first two, copy one over the
    // other or lower the count by one.
    if (load_u32le(side.data() + r + 8) == 0 && load_u32le(side.data() + r + 16) >= 2) {
      // The value at 12 counts postings, not bytes, from the end of all gram records, hence the
      // factor 4. It is widened to size_t first so that the product is not computed in 32 bits.
      return {r, records + 20 * grams + 4 * std::size_t{load_u32le(side.data() + r + 12)}};
    }
  }
  // This marks the test as failed without stopping it, so the caller still gets offsets, both
  // zero. Should it trigger, the fixture rows no longer give a gram with two postings and the
  // cases that rely on one have lost their meaning.
  ADD_FAILURE() << "no gram lists two entries";
  return {0, 0};
}

// Every gram of the image with its postings as (rank -> times listed).
std::map<std::string, std::map<std::uint32_t, std::uint32_t>> image_grams(
    const DictionaryImageView& view, const std::vector<std::uint32_t>& rank) {
  // Builds the expected content from the image alone, through its own key lookup, so that the side
  // index is not compared with itself. Entry ids are turned into ranks with `rank`, which is
  // indexed by id.
  std::map<std::string, std::map<std::uint32_t, std::uint32_t>> out;
  const auto keys = view.section(image_section::kGramKeys);
  for (std::size_t g = 0; g < keys.size() / kKeyRecordSize; ++g) {
    const std::string key(*view.string(load_u32le(keys.data() + g * kKeyRecordSize)));
    // The two dereferences unwrap the result and then the optional inside it. Both hold a value
    // here, because the key was just read from the same table.
    auto postings = **view.lookup_key(keys, view.section(image_section::kGramPostings), key);
    // Taking the reference before the loop creates the gram's map even if it has no postings, so
    // the gram still counts as one the side index must hold. An entry listed twice ends with the
    // count 2.
    auto& counts = out[key];
    while (auto id = postings.next()) ++counts[rank[*id]];
  }
  return out;
}

// Brings both kinds of gram into the form that image_grams gives, so that the two maps can be
// compared directly whichever kind was chosen for a gram.
std::map<std::uint32_t, std::uint32_t> side_postings(const SideIndexView& side,
                                                     const SideGram& gram) {
  std::map<std::uint32_t, std::uint32_t> out;
  if (gram.is_column) {
    for (std::size_t r = 0; r < side.entry_count(); ++r) {
      // A column has a cell for every rank, and zero means that the entry does not list the gram.
      // Zeros are left out because the expected map holds only the ranks that are listed.
      if (gram.column[r] != 0) out[static_cast<std::uint32_t>(r)] = gram.column[r];
    }
  } else {
    for (std::size_t i = 0; i < gram.ranks.size() / 4; ++i) {
      // A posting packs the rank into its low kSideRankBits bits and the number of times listed
      // above them. The value (2 << kSideRankBits) | 7 therefore becomes out[7] = 2.
      const std::uint32_t v = load_u32le(gram.ranks.data() + 4 * i);
      out[v & kSideRankMask] += v >> kSideRankBits;
    }
  }
  return out;
}

TEST(SideIndex, HoldsTheImagesRanksAndGramsInBothKinds) {
  const ByteVec image = image_of(fixture_rows());
  const DictionaryImageView view = view_of(image);
  const std::vector<std::uint32_t> rank = rank_image_entries(view);
  ASSERT_EQ(rank.size(), entries_of(view));
  const auto expected = image_grams(view, rank);
  ASSERT_FALSE(expected.empty());

  // All postings; most grams as columns; every gram as a column.
  for (double share : {2.0, 0.05, 0.0}) {
    // The same image is written anew for each share, and the expected grams stay the same, since
    // the share may change only how a gram is stored and not what it says.
    const ByteVec bytes = side_of(image, share);
    auto side = SideIndexView::open(bytes, image, entries_of(view));
    ASSERT_TRUE(side) << side.error().display();
    for (std::size_t id = 0; id < rank.size(); ++id) {
      EXPECT_EQ(side->rank_of(id), rank[id]);
      // The two lookups must be inverses of each other. If entry 5 has rank 0, rank_of(5) is 0 and
      // id_at(0) is 5.
      EXPECT_EQ(side->id_at(rank[id]), id);
    }
    bool saw_column = false, saw_postings = false;
    for (const auto& [key, counts] : expected) {
      const auto gram = side->gram(key);
      ASSERT_TRUE(gram) << key;
      (gram->is_column ? saw_column : saw_postings) = true;
      EXPECT_EQ(side_postings(*side, *gram), counts) << key << " share " << share;
    }
    // These two checks show that the shares did produce the intended kinds: only postings at 2.0,
    // both kinds at 0.05 and only columns at 0.0. Without them the comparison above could pass
    // with one kind never tried.
    EXPECT_EQ(saw_column, share < 1.0);
    EXPECT_EQ(saw_postings, share > 0.0);
    // The empty string sorts before every other key and \xff\xff after any valid UTF-8 text, so
    // the search is tried beyond both ends as well as with grams the fixture lacks.
    for (std::string_view absent : {"", "q", "zq", "\xff\xff"}) {
      EXPECT_FALSE(side->gram(absent)) << absent;
    }
  }

  // Ranks follow frequency, then canonical roman: "knhom" (150) first.
  const auto first = std::find(rank.begin(), rank.end(), 0u) - rank.begin();
  // `first` is the id of the entry whose rank is 0, found by its position in `rank`. The second
  // 4-byte value of an entry record is the string id compared here.
  EXPECT_EQ(*view.string(load_u32le(view.section(image_section::kEntries).data() +
                                    first * kEntrySize + 4)),
            "knhom");
}

// The ranges an open says it is done with: the embedded image's pages are
// given back on them before the side index's checks fault its pages in.
std::vector<vanterol_support::Bytes> done_ranges;
// A plain function can capture nothing, so it records into the vector above. That vector outlives
// a test, and a test that uses it has to clear it before opening.
void record_done(vanterol_support::Bytes bytes) { done_ranges.push_back(bytes); }

// Exactly one range must be reported and it must be the whole image. Address and size are compared
// rather than content, because memory pages are given back by address and a copy with equal bytes
// would not do.
TEST(SideIndex, OpeningHandsBackTheImageOnceItsDigestIsRead) {
  const ByteVec image = image_of(fixture_rows());
  const ByteVec bytes = side_of(image);
  done_ranges.clear();
  auto side = SideIndexView::open(bytes, image, entries_of(view_of(image)), record_done);
  ASSERT_TRUE(side) << side.error().display();
  ASSERT_EQ(done_ranges.size(), 1u);
  EXPECT_EQ(done_ranges[0].data(), image.data());
  EXPECT_EQ(done_ranges[0].size(), image.size());
}

TEST(SideIndex, OpeningRefusesDamagedOrForeignBytes) {
  std::vector<Entry> other_rows = fixture_rows();
  // One more row gives a second, valid image with its own valid side index. Mixing the two pairs
  // shows that a side index is tied to its image, even though neither of them is damaged.
  other_rows.push_back({"thmey", "ថ្មី", 20, "km"});
  const ByteVec image = image_of(fixture_rows());
  const ByteVec other_image = image_of(other_rows);
  const ByteVec good = side_of(image);
  const std::size_t n = entries_of(view_of(image));
  // Both openings must accept the undamaged bytes first. Otherwise the refusals below could come
  // from something other than the damage.
  ASSERT_TRUE(SideIndexView::open(good, image, n));
  ASSERT_TRUE(SideIndexView::open_embedded(good, image, n));

  // Whether the opening of an embedded copy refuses it too: it checks the
  // header, the sizes, the counts against the image and the gram and key
  // table records, and trusts the digests and each rank, posting and slot
  // to the build's opening.
  struct Case {
    // Each `damage` gets fresh copies of the side index, the image and the entry count, and may
    // change any of them. open must refuse every case; `embedded_refuses` says whether
    // open_embedded has to refuse it as well or has to accept it.
    const char* name;
    std::function<void(ByteVec& side, ByteVec& image, std::size_t& entries)> damage;
    bool embedded_refuses;
    const char* error = nullptr;  // part of the opening's message, when given
  };
  const std::vector<Case> cases = {
      {"empty", [](ByteVec& s, ByteVec&, std::size_t&) { s.clear(); }, true},
      {"header only", [](ByteVec& s, ByteVec&, std::size_t&) { s.resize(64); }, true},
      {"cut short", [](ByteVec& s, ByteVec&, std::size_t&) { s.pop_back(); }, true},
      {"one byte more", [](ByteVec& s, ByteVec&, std::size_t&) { s.push_back(0); }, true},
      {"magic", [](ByteVec& s, ByteVec&, std::size_t&) { s[0] = 'X'; }, true},
      {"version",
       [](ByteVec& s, ByteVec&, std::size_t&) { store_u32le(s.data() + 4, kSideIndexVersion + 1); }, true},
      {"payload byte", [](ByteVec& s, ByteVec&, std::size_t&) { s[s.size() / 2] ^= 1; }, false},
      {"last byte", [](ByteVec& s, ByteVec&, std::size_t&) { s.back() ^= 0x80; }, false},
      {"image directory byte", [](ByteVec&, ByteVec& i, std::size_t&) { i[12 + 4] ^= 1; }, false},
      {"another image", [&](ByteVec&, ByteVec& i, std::size_t&) { i = other_image; }, true},
      {"built for another image",
       [&](ByteVec& s, ByteVec&, std::size_t&) { s = side_of(other_image); }, true},
      {"entry count", [](ByteVec&, ByteVec&, std::size_t& e) { ++e; }, true},
      {"gram count",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         // With 20 bytes for each gram record this count stands for 85899345900 bytes, more than
         // 32 bits can hold. A size check done in 32 bits would wrap around and could let it
         // through.
         store_u32le(s.data() + 36, 0xFFFFFFFFu);
         reseal(s);
       }, true},
      // Sealed again, so that only the structural checks can catch these.
      {"ranks not a permutation",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         // The second 4-byte value after the header becomes a copy of the first, so one value
         // appears twice and another is missing, while every value is still within range.
         std::copy_n(s.begin() + 64, 4, s.begin() + 68);
         reseal(s);
       }, false},
      {"posting past the entries",
       [n](ByteVec& s, ByteVec&, std::size_t&) {
         const std::size_t grams = load_u32le(s.data() + 36);
         const std::size_t postings = 64 + 8 * n + 20 * grams;
         // If there were no postings, the write below would hit whatever part comes next and the
         // case would test something else. ASSERT leaves only this lambda; the loop that called it
         // goes on.
         ASSERT_GT(load_u32le(s.data() + 40), 0u);
         // Ranks run from 0 to n - 1, so n is the smallest one out of range. The times listed are
         // set to 1 to keep that half of the posting valid.
         store_u32le(s.data() + postings, (1u << kSideRankBits) | static_cast<std::uint32_t>(n));
         reseal(s);
       }, false},
      {"posting listed no times",
       [n](ByteVec& s, ByteVec&, std::size_t&) {
         const std::size_t grams = load_u32le(s.data() + 36);
         // Zero means rank 0, which is valid, listed zero times, which is not: a gram that an
         // entry does not contain must not have a posting for it.
         store_u32le(s.data() + 64 + 8 * n + 20 * grams, 0);
         reseal(s);
       }, false},
      // Retrieval halves a gram's postings, so they must ascend strictly.
      {"a gram's postings out of rank order",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const std::size_t at = posting_run_at(s).postings;
         // Swaps the first two postings of the gram, so ranks such as 3 and 9 are read as 9 and 3.
         // Both still lie within the entries, and only the check of their order can object.
         std::swap_ranges(s.begin() + at, s.begin() + at + 4, s.begin() + at + 4);
         reseal(s);
       }, false, "strictly ascending"},
      {"a gram's postings listing one rank twice",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const std::size_t at = posting_run_at(s).postings;
         // Ranks such as 3 and 9 become 3 and 3. This is still in order if equal neighbours are
         // allowed, so the case tells a strict comparison from a loose one.
         std::copy_n(s.begin() + at, 4, s.begin() + at + 4);
         reseal(s);
       }, false, "strictly ascending"},
      {"a gram's postings not where the gram before it ends",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const std::size_t record = posting_run_at(s).record;
         // The gram now ends one posting early. If it started at 10 with 4 postings, the next
         // start expected is 13 while the following postings still begin at 14. The count was at
         // least 2, so it does not drop to zero.
         store_u32le(s.data() + record + 16, load_u32le(s.data() + record + 16) - 1);
         reseal(s);
       }, true, "one after another"},
      {"grams out of order",
       [n](ByteVec& s, ByteVec&, std::size_t&) {
         const std::size_t at = 64 + 8 * n;
         // Swaps the first two whole gram records of 20 bytes. Each record stays valid in itself,
         // and only their order is wrong.
         std::swap_ranges(s.begin() + at, s.begin() + at + 20, s.begin() + at + 20);
         reseal(s);
       }, true},
      {"gram text past its bytes",
       [n](ByteVec& s, ByteVec&, std::size_t&) {
         store_u32le(s.data() + 64 + 8 * n + 4, 0x10000);
         reseal(s);
       }, true},
      {"key slot past its table's records",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const KeyTablesAt k = key_tables_at(s);
         // This is one more than the number of records, so the slot refers to a record that the
         // table does not have.
         store_u32le(s.data() + k.slots, k.records + 1);
         reseal(s);
       }, false},
      {"key table full, so a probe would not end",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const KeyTablesAt k = key_tables_at(s);
         // A lookup of an absent key stops at an empty slot. With every slot set to 1 there is
         // none left, so the opening has to refuse the table before any lookup runs on it.
         for (std::uint32_t i = 0; i < k.slot_count; ++i) store_u32le(s.data() + k.slots + 4 * i, 1);
         reseal(s);
       }, false},
      {"key table with no more slots than records",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const KeyTablesAt k = key_tables_at(s);
         // The third value of a descriptor is its slot count. With as many slots as records, a
         // filled table would have no empty slot to end a probe.
         store_u32le(s.data() + k.first + 8, k.records);
         reseal(s);
       }, true},
      {"key table for a section without keys",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         // The first value of a descriptor names the image section that the table is for. The
         // entries section is not a key, count or pair table, so no hash table can belong to it.
         store_u32le(s.data() + key_tables_at(s).first, image_section::kEntries);
         reseal(s);
       }, true},
      {"key table record count",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const KeyTablesAt k = key_tables_at(s);
         // The record count in the descriptor has to agree with the size of the image's section,
         // which is why the embedded opening can refuse this without reading a slot.
         store_u32le(s.data() + k.first + 4, k.records + 1);
         reseal(s);
       }, true},
      {"key table reading the slots of a table not read before it",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         // The last value of a descriptor names the section whose slots the table reads. For the
         // first table no other has been read yet, so naming the normalised keys points ahead.
         store_u32le(s.data() + key_tables_at(s).first + 16, image_section::kLegacyNormalizedKeys);
         reseal(s);
       }, true},
      {"key table reading the slots of a table of other records",
       [](ByteVec& s, ByteVec&, std::size_t&) {
         const KeyTablesAt k = key_tables_at(s);
         // The second table (the alias keys) reads the first's slots.
         store_u32le(s.data() + k.first + 20 + 16, load_u32le(s.data() + k.first));
         // The slot count is made equal to the first table's too, so that a difference in it
         // cannot be the reason for the refusal.
         store_u32le(s.data() + k.first + 20 + 8, k.slot_count);
         reseal(s);
       }, true},
  };
  for (const Case& c : cases) {
    // Every case starts from fresh copies, so damage does not add up from one case to the next.
    ByteVec side = good;
    ByteVec img = image;
    std::size_t entries = n;
    c.damage(side, img, entries);
    const auto opened = SideIndexView::open(side, img, entries);
    EXPECT_FALSE(opened) << c.name;
    if (c.error != nullptr && !opened) {
      EXPECT_NE(opened.error().display().find(c.error), std::string::npos)
          << c.name << ": " << opened.error().display();
    }
    // The comparison works both ways: a case marked false must be accepted by the embedded
    // opening. A check added to or dropped from that opening therefore shows up here, and
    // `embedded_refuses` has to change with it.
    EXPECT_EQ(!SideIndexView::open_embedded(side, img, entries), c.embedded_refuses) << c.name;
  }

  // A byte changed anywhere in the sections the tables derive from: the
  // first, the middle and the last byte of each.
  const DictionaryImageView view = view_of(image);
  for (std::uint32_t s : {image_section::kStringRefs, image_section::kStringBytes,
                          image_section::kEntries, image_section::kGramKeys,
                          image_section::kEntryAliasRefs, image_section::kEntryAliasPostings,
                          image_section::kExactKeys, image_section::kLegacyRomanKeys,
                          image_section::kLegacyTargetFrequencies}) {
    const auto bytes = view.section(s);
    ASSERT_FALSE(bytes.empty()) << "section " << s;
    // The section is a range inside `image`, so the difference of the two addresses is its offset,
    // which is valid for the copy `img` as well.
    const auto start = static_cast<std::size_t>(bytes.data() - image.data());
    for (std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
      ByteVec img = image;
      // Flipping a bit always changes the byte, whatever its value; storing a fixed value could
      // leave it as it was. The side index stays intact, so the refusal has to come from comparing
      // it with the image.
      img[start + at] ^= 0x20;
      EXPECT_FALSE(SideIndexView::open(good, img, n)) << "section " << s << " byte " << at;
    }
  }
}

// Every key of the image's key, count and pair tables, and keys next to
// them that the tables lack, looked up through the side index's hash slots
// and by binary search alike.
TEST(SideIndex, KeyTablesAnswerAsTheBinarySearch) {
  const ByteVec image = image_of(fixture_rows());
  const DictionaryImageView plain = view_of(image);
  // Both views read the same image, and only this copy gets the side index, so a different answer
  // can come only from the hash slots.
  DictionaryImageView sided = plain;
  const ByteVec bytes = side_of(image);
  auto side = SideIndexView::open(bytes, image, entries_of(plain));
  ASSERT_TRUE(side) << side.error().display();
  sided.attach_side_index(*side);
  // For "sok" this gives "sok", "soka", "", "\xff", "so" and "soj". Cutting or changing the last
  // byte can split a Khmer character, and the two lookups must still agree on such keys. The empty
  // key is kept out of the last two steps because it has no last byte.
  const auto near = [](std::string_view key) {
    std::vector<std::string> out = {std::string(key), std::string(key) + "a", "", "\xff"};
    if (!key.empty()) {
      out.push_back(std::string(key.substr(0, key.size() - 1)));
      std::string changed(key);
      changed.back() = static_cast<char>(changed.back() ^ 1);
      out.push_back(changed);
    }
    return out;
  };
  // Turns the three possible outcomes into lists that differ: an error gives {0xDEAD}, an absent
  // key gives {}, and a key found with postings 5 and 9 gives {5, 9, 0xFFFF}. The end mark keeps a
  // key without postings apart from a key that is absent.
  const auto ids = [](LexiconResult<std::optional<DictionaryPostings>> found) {
    std::vector<std::uint32_t> out;
    if (!found) return std::vector<std::uint32_t>{0xDEADu};
    if (!*found) return out;
    while (auto id = (*found)->next()) out.push_back(*id);
    out.push_back(0xFFFFu);  // found, even with no postings
    return out;
  };
  std::size_t hashed = 0;
  for (std::uint32_t s : {image_section::kExactKeys, image_section::kAliasKeys,
                          image_section::kLegacyRomanKeys, image_section::kLegacyNormalizedKeys,
                          image_section::kLegacyTargetKeys, image_section::kLegacyPrefixKeys}) {
    const auto keys = plain.section(s);
    if (keys.empty()) continue;
    // Without this check a section that has no hash table could pass unnoticed, as both views
    // would then answer by the same search.
    ASSERT_TRUE(side->key_table(s)) << "section " << s;
    ++hashed;
    for (std::size_t r = 0; r < keys.size() / kKeyRecordSize; ++r) {
      for (const std::string& key :
           near(*plain.string(load_u32le(keys.data() + r * kKeyRecordSize)))) {
        // The postings of a key section are in the section numbered one higher, hence s + 1.
        EXPECT_EQ(ids(sided.lookup_key(keys, sided.section(s + 1), key)),
                  ids(plain.lookup_key(keys, plain.section(s + 1), key)))
            << "section " << s << " key " << key;
      }
    }
  }
  for (std::uint32_t s : {image_section::kLegacyTargetFrequencies, image_section::kWordUnigrams,
                          image_section::kCorpusWordUnigrams,
                          image_section::kCorpusSurfaceUnigrams, image_section::kTagUnigrams}) {
    const auto table = plain.section(s);
    if (table.empty()) continue;
    ASSERT_TRUE(side->key_table(s)) << "section " << s;
    ++hashed;
    for (std::size_t r = 0; r < table.size() / kUnigramRecordSize; ++r) {
      for (const std::string& key :
           near(*plain.string(load_u32le(table.data() + r * kUnigramRecordSize)))) {
        EXPECT_EQ(*sided.find_unigram(table, key), *plain.find_unigram(table, key))
            << "section " << s << " key " << key;
      }
    }
  }
  for (std::uint32_t s : {image_section::kWordBigrams, image_section::kCorpusWordBigrams,
                          image_section::kTagBigrams}) {
    const auto table = plain.section(s);
    if (table.empty()) continue;
    ASSERT_TRUE(side->key_table(s)) << "section " << s;
    ++hashed;
    for (std::size_t r = 0; r < table.size() / kBigramRecordSize; ++r) {
      const std::string first(*plain.string(load_u32le(table.data() + r * kBigramRecordSize)));
      const std::string second(
          *plain.string(load_u32le(table.data() + r * kBigramRecordSize + 4)));
      for (const std::string& other : near(second)) {
        EXPECT_EQ(*sided.bigram_count(table, first, other), *plain.bigram_count(table, first, other))
            << first << " " << other;
        // The pair is also asked for in reverse, since the order of the two words is part of the
        // key. A hash or comparison that mixed them up would return a count for the wrong pair.
        EXPECT_EQ(*sided.bigram_count(table, other, first), *plain.bigram_count(table, other, first))
            << other << " " << first;
      }
    }
  }
  // Empty sections are skipped above, so this guards against a fixture so bare that hardly any
  // table is compared.
  EXPECT_GE(hashed, 6u);
  // The exact and the normalised keys are one set of keys in one order, so
  // they read one set of slots.
  ASSERT_EQ(plain.section(image_section::kExactKeys).size(),
            plain.section(image_section::kLegacyNormalizedKeys).size());
  EXPECT_EQ(side->key_table(image_section::kExactKeys)->slots,
            side->key_table(image_section::kLegacyNormalizedKeys)->slots);
  // The slots of a section are not used for part of it: its last key is not
  // in the table without its last record.
  const auto romans = plain.section(image_section::kLegacyRomanKeys);
  const auto fewer = romans.first(romans.size() - kKeyRecordSize);
  // The dropped record starts right where the shortened table ends, and its first value is the
  // string id of its key.
  const std::string last(*plain.string(load_u32le(romans.data() + fewer.size())));
  // The empty list means absent. Had the slots built for the whole section been used, the key
  // would have been found and the list would end with 0xFFFF.
  EXPECT_EQ(ids(sided.lookup_key(fewer, sided.section(image_section::kLegacyRomanPostings), last)),
            std::vector<std::uint32_t>{});
}

TEST(SideIndex, EnginesAnswerAlikeWithGoodDamagedOrNoSideIndex) {
  // An image that leaves its gram postings out reads them from its side
  // index, or derives them when it has none.
  const ByteVec image = image_of(fixture_rows());
  auto lean_bytes = write_dictionary_image(fixture_rows(), fixture_stats(), ImageGrams::kLeftOut);
  ASSERT_TRUE(lean_bytes);
  const ByteVec& lean = *lean_bytes;
  const ByteVec good = side_of(image, 0.1);
  const ByteVec lean_good = side_of(lean, 0.1);
  ByteVec damaged = good;
  // Flips one bit near the end and does not reseal, so opening refuses these bytes and the engine
  // has to run without a side index.
  damaged[damaged.size() - 7] ^= 0x10;

  decoder::DecoderConfig config = decoder::weighted_span::testing::live_config();
  // Attaches the side index only if it opens, and otherwise leaves the view as it is. This is how
  // the damaged one leads to a working engine rather than an error.
  auto engine = [&](const ByteVec& bytes, const ByteVec* side) {
    DictionaryImageView view = view_of(bytes);
    if (side) {
      if (auto opened = SideIndexView::open(*side, bytes, entries_of(view))) {
        view.attach_side_index(*opened);
      }
    }
    // Compares addresses, not content: only the two good side indexes may end up attached. Without
    // this check the engines could agree simply because none of them used a side index.
    EXPECT_EQ(view.side_index().has_value(), side == &good || side == &lean_good);
    return Transliterator::from_entries_with_config_and_dictionary_image(
        fixture_rows(), fixture_stats(), {}, view, config);
  };
  const Transliterator plain = engine(image, nullptr);
  const Transliterator sided = engine(image, &good);
  const Transliterator broken = engine(image, &damaged);
  const Transliterator lean_sided = engine(lean, &lean_good);
  const Transliterator lean_plain = engine(lean, nullptr);
  for (std::string_view input :
       {"sok", "sokk", "sook", "sak", "knhomtovphsar", "srolanhbong", "kmer", "chnamthmey",
        "phnmpenh", "somtossabay", "xq", "arkunchrern", "borngsrolanh"}) {
    // The engine with the full image and no side index sets the expected answers, and the other
    // four are held to them for single suggestions and for phrases alike.
    const auto want = plain.suggest(input, {});
    const auto phrases = plain.phrase_candidates(input, {});
    for (const Transliterator* other : {&sided, &broken, &lean_sided, &lean_plain}) {
      EXPECT_EQ(other->suggest(input, {}), want) << input;
      EXPECT_EQ(other->phrase_candidates(input, {}), phrases) << input;
    }
  }
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
