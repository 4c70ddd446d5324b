/*
 * Pins down how a dictionary image is opened and queried: from_image resolves the section bounds,
 * then checks record sizes, and the resulting view answers string, key and count lookups. Images
 * are assembled with TestImage or, for the record checks, given as bare section ranges, and some
 * are damaged by overwriting 32-bit words. Errors are matched by their full message, so rewording
 * one in the reader breaks these tests. A view points into the image bytes, so the image has to
 * outlive it. Damage inside strings, key records or runs does not stop an image from opening and
 * shows up in the lookup that meets it.
 */
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roman_lookup/dict/image_test_support.h"

namespace vanterol_core::roman_lookup {
namespace {

using testing::bytes_of;
using ::testing::ElementsAre;
using ::testing::Optional;
using testing::TestImage;
namespace sec = image_section;

// A failed open is recorded without ending the test, and a default view is returned so that the
// caller can go on. The view refers to the bytes of image, so pass a named vector: a temporary
// would be gone before the first lookup.
DictionaryImageView view_of(const std::vector<std::uint8_t>& image) {
  auto view = DictionaryImageView::from_image(bytes_of(image));
  EXPECT_TRUE(view) << view.error().message();
  return view ? *view : DictionaryImageView{};
}

// The success text differs from the messages expected here, so comparing with an expected error
// also fails when the call unexpectedly succeeds.
template <typename T>
std::string error_of(const LexiconResult<T>& r) {
  return r ? std::string("<success>") : r.error().message();
}

// The loop tests the optional and not the number in it, so a posting of 0 is collected and nullopt
// alone ends the run.
std::vector<std::uint32_t> drain(DictionaryPostings p) {
  std::vector<std::uint32_t> out;
  while (auto v = p.next()) out.push_back(*v);
  return out;
}

// Overwrites four bytes in place, least significant first. Nothing is bounds-checked here, so at +
// 4 must not exceed the image size.
void set_u32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v) {
  vanterol_support::store_u32le(image.data() + at, v);
}

TEST(DictionaryImageSection, NumbersOutsideOneToTwentyNineAreMissing) {
  const auto image = TestImage().build();
  EXPECT_EQ(error_of(section(bytes_of(image), 0)), "dictionary image missing section 0");
  EXPECT_EQ(error_of(section(bytes_of(image), 30)), "dictionary image missing section 30");
  EXPECT_TRUE(section(bytes_of(image), 29));
}

TEST(DictionaryImageSection, LastSectionMayEndAtTheLastByteButNotBeyond) {
  TestImage t;
  t.values(sec::kComposerEdges, {'a', 1});
  auto image = t.build();
  // The directory starts at byte 12 with 12 bytes for each section, so section n has its entry at
  // 12 + (n - 1) * 12, which is 348 for section 29. Within an entry the offset is at +4 and the
  // length at +8.
  const std::size_t entry29 = 12 + 28 * 12;
  auto last = section(bytes_of(image), 29);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 8u);
  // Equal end pointers show that the section is a range within the image, not a copy, and that it
  // reaches the very last byte, so one more byte of length must fail.
  EXPECT_EQ(last->data() + last->size(), image.data() + image.size());

  set_u32(image, entry29 + 8, 9);
  EXPECT_EQ(error_of(section(bytes_of(image), 29)), "dictionary image section is out of bounds");
  // Offset + length is computed without 32-bit wrap-around.
  set_u32(image, entry29 + 4, 0xFFFFFFF0u);
  // The sum is 0x100000010. Cut to 32 bits it would be 0x10, a position inside the image that
  // would pass the check.
  set_u32(image, entry29 + 8, 0x20);
  EXPECT_EQ(error_of(section(bytes_of(image), 29)), "dictionary image section is out of bounds");
}

TEST(DictionaryImageSection, ImageCutInsideTheDirectoryIsTruncated) {
  const auto image = TestImage().build();
  const std::vector<std::uint8_t> cut(image.begin(), image.begin() + 100);
  // Entry 8 covers bytes 96 to 107, so the cut at 100 leaves its id but neither its offset nor its
  // length.
  EXPECT_EQ(error_of(section(bytes_of(cut), 8)), "dictionary image payload is truncated");
  EXPECT_EQ(error_of(DictionaryImageView::from_image({})), "dictionary image payload is truncated");
}

TEST(DictionaryImageSection, DirectoryIdsAreNotRead) {
  TestImage t;
  t.values(sec::kGramKeys, {7, 7, 7});
  auto image = t.build();
  // Each stored id becomes wrong, yet section 8 is still found below, because a section is located
  // by its position in the directory. Checking these ids is left to verify_dictionary_image.
  for (std::uint32_t n = 0; n < 29; ++n) set_u32(image, 12 + n * 12, 1000 + n);
  const auto view = view_of(image);
  EXPECT_EQ(view.section(sec::kGramKeys).size(), 12u);
  EXPECT_EQ(vanterol_support::load_u32le(view.section(sec::kGramKeys).data()), 7u);
  // The free section function returns an error for 0 and 30, while the view's accessor answers
  // them with an empty range.
  EXPECT_TRUE(view.section(0).empty());
  EXPECT_TRUE(view.section(30).empty());
}

// One row of the expected check order. A range of record_size + 1 bytes holds one whole record and
// a stray byte, and name fills the middle of the expected message.
struct RecordSectionCase {
  std::uint32_t number;
  std::size_t record_size;
  const char* name;
};

// In the order validation checks them.
const RecordSectionCase kRecordSections[] = {
    {1, 8, "string refs"},
    {3, 28, "entries"},
    {4, 12, "exact keys"},
    {6, 12, "alias keys"},
    {8, 12, "gram keys"},
    {10, 12, "legacy roman keys"},
    {12, 12, "legacy normalized keys"},
    {14, 12, "legacy target keys"},
    {16, 12, "legacy prefix keys"},
    {18, 8, "legacy target frequencies"},
    {19, 8, "entry alias refs"},
    {21, 8, "word unigrams"},
    {22, 12, "word bigrams"},
    {23, 8, "corpus word unigrams"},
    {24, 12, "corpus word bigrams"},
    {25, 8, "corpus surface unigrams"},
    {26, 8, "tag unigrams"},
    {27, 12, "tag bigrams"},
    {28, 16, "composer nodes"},
    {29, 8, "composer edges"},
};

TEST(DictionaryImageValidation, ReportsTheFirstPartialRecordSectionInListOrder) {
  // Round i leaves the earlier sections unbroken and damages the rest, so the message names
  // section i only if the checks run in table order. Swapping two checks in the validation fails
  // here even if both still work.
  for (std::size_t i = 0; i < std::size(kRecordSections); ++i) {
    DictionaryImageView::Sections sections{};
    std::vector<std::uint8_t> filler(64, 0);
    // A valid root node is needed in the last round, where the edges are broken but the nodes must
    // be sound. In the earlier rounds the loop below replaces it with 17 bytes.
    sections[sec::kComposerNodes - 1] = ImageBytes(filler.data(), 16);
    // This section and every later one is broken; a postings section too.
    for (std::size_t j = i; j < std::size(kRecordSections); ++j) {
      sections[kRecordSections[j].number - 1] =
          ImageBytes(filler.data(), kRecordSections[j].record_size + 1);
    }
    // Six bytes are one and a half postings. Section 5 is wrong in each round without being
    // reported, which shows that postings come after the record sections.
    sections[sec::kExactPostings - 1] = ImageBytes(filler.data(), 6);
    EXPECT_EQ(
        error_of(DictionaryImageView(sections).validate_record_sections()),
        std::string("dictionary image ") + kRecordSections[i].name + " section has partial record")
        << kRecordSections[i].name;
  }
}

TEST(DictionaryImageValidation, PostingsAndComposerRootAreCheckedOnlyAfterRecordSections) {
  std::vector<std::uint8_t> filler(64, 0);
  const ImageBytes root(filler.data(), 16);
  const ImageBytes six(filler.data(), 6);
  // Three states follow for each postings section. Six bytes fail although the composer nodes are
  // empty too, so postings are checked before the root; eight bytes pass and uncover the missing
  // root; adding the root clears the last error.
  for (std::uint32_t postings : {5u, 7u, 9u, 11u, 13u, 15u, 17u, 20u}) {
    DictionaryImageView::Sections sections{};
    sections[postings - 1] = six;
    EXPECT_EQ(error_of(DictionaryImageView(sections).validate_record_sections()),
              "dictionary image postings section has partial record")
        << postings;
    sections[postings - 1] = ImageBytes(filler.data(), 8);
    EXPECT_EQ(error_of(DictionaryImageView(sections).validate_record_sections()),
              "dictionary image composer nodes section is empty");
    sections[sec::kComposerNodes - 1] = root;
    EXPECT_TRUE(DictionaryImageView(sections).validate_record_sections());
  }
  // Section 2 has no record size, and every section but 28 may be empty.
  DictionaryImageView::Sections sections{};
  sections[sec::kComposerNodes - 1] = root;
  sections[sec::kStringBytes - 1] = ImageBytes(filler.data(), 5);
  EXPECT_TRUE(DictionaryImageView(sections).validate_record_sections());
  EXPECT_EQ(error_of(DictionaryImageView().validate_record_sections()),
            "dictionary image composer nodes section is empty");
}

TEST(DictionaryImageValidation, FromImageStopsAtTheFirstSectionFailure) {
  TestImage t;
  t.values(sec::kEntries, {1, 2, 3});  // partial, but section 5 fails first
  auto image = t.build();
  // The length of section 5 is at byte 68: 12 + 4 * 12 for its directory entry, plus 8. Section 3
  // is already partial, so getting the bounds error first means that section ranges are resolved
  // before record sizes are looked at.
  set_u32(image, 12 + 4 * 12 + 8, 0x7FFFFFFF);
  EXPECT_EQ(error_of(DictionaryImageView::from_image(bytes_of(image))),
            "dictionary image section is out of bounds");
  set_u32(image, 12 + 4 * 12 + 8, 0);
  // With length 0 section 5 is in bounds again, and the 12 bytes in section 3, less than one
  // 28-byte entry, are reported.
  EXPECT_EQ(error_of(DictionaryImageView::from_image(bytes_of(image))),
            "dictionary image entries section has partial record");
}

TEST(DictionaryImageString, ResolvesTextsAndRejectsBadIds) {
  TestImage t;
  const auto empty = t.id("");
  const auto khmer = t.id("\u1780\u17B6");
  // 0xC3 opens a two-byte character but 0x28 cannot continue it. The string after it is the
  // three-byte form of U+D800, which UTF-8 excludes.
  const auto bad_utf8 = t.id("\xC3\x28");
  const auto surrogate = t.id("\xED\xA0\x80");
  // This has to stay the last string added, since past_end + 1 serves below as an id that no
  // string has.
  const auto past_end = t.id("abc");
  t.override_ref(past_end, 0xFFFFFFF0u, 0x20);  // wraps in 32 bits, not in 64
  const auto view_image = t.build();
  // The image opens although three of its strings are unusable; the error comes when such a string
  // is asked for.
  const auto view = view_of(view_image);

  EXPECT_EQ(view.string(empty).value(), "");
  EXPECT_EQ(view.string(khmer).value(), "\u1780\u17B6");
  EXPECT_EQ(error_of(view.string(bad_utf8)), "dictionary image contains invalid UTF-8");
  EXPECT_EQ(error_of(view.string(surrogate)), "dictionary image contains invalid UTF-8");
  EXPECT_EQ(error_of(view.string(past_end)), "dictionary image section is out of bounds");
  EXPECT_EQ(error_of(view.string(past_end + 1)), "dictionary image string id out of range");
  EXPECT_EQ(error_of(view.string(kMissingString)),
            "dictionary image missing-string sentinel used as required string");
}

// The string table's UTF-8 is checked once when the image is opened; a string
// whose own range cuts a character apart must still fail although every byte
// of the table belongs to valid text.
TEST(DictionaryImageString, StringCuttingACharacterIsInvalidInAnOtherwiseValidTable) {
  TestImage t;
  const auto khmer = t.id("\u1780\u17B6");  // the first string: bytes 0 to 6
  const auto starts_inside = t.id("x1");
  const auto ends_inside = t.id("x2");
  const auto whole_first_char = t.id("x3");
  // Both characters take three bytes, E1 9E 80 and E1 9E B6. Bytes 1 to 5 begin with a
  // continuation byte, bytes 0 to 3 end in a lone E1, and bytes 0 to 2 are exactly the first
  // character. The offsets count from the start of the table, so the Khmer string must remain the
  // first one added.
  t.override_ref(starts_inside, 1, 5);
  t.override_ref(ends_inside, 0, 4);
  t.override_ref(whole_first_char, 0, 3);
  const auto image = t.build();
  const auto view = view_of(image);

  EXPECT_EQ(view.string(khmer).value(), "\u1780\u17B6");
  EXPECT_EQ(view.string(whole_first_char).value(), "\u1780");
  EXPECT_EQ(error_of(view.string(starts_inside)), "dictionary image contains invalid UTF-8");
  EXPECT_EQ(error_of(view.string(ends_inside)), "dictionary image contains invalid UTF-8");
}

// A key table over keys in image order, each key's postings holding its index.
struct KeyTable {
  std::vector<std::uint8_t> image;
  // Kept because a value's id is not its key's index: key texts and value texts take their ids
  // from the same string table in turn.
  std::vector<std::uint32_t> value_ids;
  DictionaryImageView view;
  ImageBytes keys() const { return view.section(sec::kLegacyRomanKeys); }
  ImageBytes postings() const { return view.section(sec::kLegacyRomanPostings); }
};

// Pass the keys in ascending unsigned byte order, as lookup_key searches by halving the table. Key
// i gets a run that starts at posting i and has length 1.
KeyTable key_table(const std::vector<std::string>& keys) {
  TestImage t;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    t.key(sec::kLegacyRomanKeys, keys[i], i, 1);
    ids.push_back(t.id("v" + std::to_string(i)));
    t.values(sec::kLegacyRomanPostings, {ids.back()});
  }
  KeyTable table{t.build(), ids, {}};
  // The view is made after the image has moved into table, so that it points at bytes the struct
  // owns. Moving the struct keeps the vector's buffer in place, but a copy would leave its view on
  // the bytes of the original.
  table.view = view_of(table.image);
  return table;
}

TEST(DictionaryImageLookup, FindsEveryKeyUnderUnsignedBytewiseOrder) {
  // Capitals before small letters, a prefix before its extensions, and bytes
  // above 0x7F after ASCII (they would come first as signed chars).
  const std::vector<std::string> keys = {"",   "Ka",  "a",  "ab", "abc",    "b",
                                         "ka", "kaa", "kb", "z",  "\u00E9", "\u1780"};
  const auto table = key_table(keys);
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    auto found = table.view.lookup_key(table.keys(), table.postings(), keys[i]);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(found->has_value()) << keys[i];
    EXPECT_THAT(drain(**found), ElementsAre(table.value_ids[i])) << keys[i];
    EXPECT_THAT(table.view.lookup_string_values(table.keys(), table.postings(), keys[i]).value(),
                Optional(ElementsAre("v" + std::to_string(i))));
  }
  // The absent keys fall between and after the stored ones: A lies between the empty key and Ka,
  // U+00E8 (C3 A8) just before U+00E9 (C3 A9), and the four-byte character after U+1780.
  for (const char* absent : {"A", "aa", "abcd", "c", "kA", "\u00E8", "\xF0\x9F\x98\x80"}) {
    auto found = table.view.lookup_key(table.keys(), table.postings(), absent);
    // A missing key is a successful result holding nothing, so a caller has to test both levels:
    // the result for a damaged image, the optional for absence.
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value()) << absent;
    auto values = table.view.lookup_string_values(table.keys(), table.postings(), absent);
    ASSERT_TRUE(values);
    EXPECT_FALSE(values->has_value());
  }
}

TEST(DictionaryImageLookup, KeyTableShorterThanOneRecordHoldsNothing) {
  TestImage t;
  t.key(sec::kExactKeys, "a", 0, 1);
  t.values(sec::kExactPostings, {0});
  const auto image = t.build();
  const auto view = view_of(image);
  // Eleven bytes are one short of a 12-byte key record, so the table counts as empty although the
  // key id in it is intact.
  const ImageBytes cut = view.section(sec::kExactKeys).first(11);
  auto found = view.lookup_key(cut, view.section(sec::kExactPostings), "a");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
  auto empty = view.lookup_key({}, view.section(sec::kExactPostings), "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

TEST(DictionaryImagePostings, RunMayEndAtTheSectionEndButNotBeyond) {
  // The section holds three postings and the run of "b" starts at 1. A count of 2 ends exactly at
  // 3, while a count of 3 would need a fourth value.
  for (std::uint32_t count : {2u, 3u}) {
    TestImage t;
    t.key(sec::kExactKeys, "a", 0, 0);
    t.key(sec::kExactKeys, "b", 1, count);
    t.key(sec::kExactKeys, "c", 0xFFFFFFFFu, 0xFFFFFFFFu);  // no wrap in 64 bits
    t.values(sec::kExactPostings, {10, 11, 12});
    const auto image = t.build();
    const auto view = view_of(image);
    auto found =
        view.lookup_key(view.section(sec::kExactKeys), view.section(sec::kExactPostings), "b");
    if (count == 2) {
      ASSERT_TRUE(found);
      EXPECT_THAT(drain(found->value()), ElementsAre(11, 12));
    } else {
      EXPECT_EQ(error_of(found), "dictionary image section is out of bounds");
    }
    // A run of length 0 means a key that is found but has no postings, which differs from an
    // absent key. The bad run of "b" in the second round does not disturb it, since a run is
    // checked when its own key is looked up.
    auto zero =
        view.lookup_key(view.section(sec::kExactKeys), view.section(sec::kExactPostings), "a");
    ASSERT_TRUE(zero);
    EXPECT_THAT(drain(zero->value()), ElementsAre());
    EXPECT_EQ(error_of(view.lookup_key(view.section(sec::kExactKeys),
                                       view.section(sec::kExactPostings), "c")),
              "dictionary image section is out of bounds");
  }
}

TEST(DictionaryImagePostings, CursorStopsAtTheEndAndIgnoresAPartialValue) {
  // Ten bytes hold two whole values and two bytes left over. The cursor's size counts whole
  // values, 0xFFFFFFFF comes back as an ordinary number, and calling next again after the end is
  // allowed.
  const std::vector<std::uint8_t> bytes = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9};
  DictionaryPostings p(bytes_of(bytes));
  EXPECT_EQ(p.size(), 2u);
  EXPECT_EQ(p.next(), 1u);
  EXPECT_EQ(p.next(), 0xFFFFFFFFu);
  EXPECT_EQ(p.next(), std::nullopt);
  EXPECT_EQ(p.next(), std::nullopt);
}

TEST(DictionaryImageLookup, BrokenStringOnTheSearchPathFailsTheLookup) {
  // Five keys: the first probe is record 2, whose key id is out of range.
  TestImage t;
  t.key(sec::kExactKeys, "a", 0, 0);
  t.key(sec::kExactKeys, "b", 0, 0);
  // The raw record is written with values because key takes a text and so gives no way to store an
  // id without a string.
  t.values(sec::kExactKeys, {999, 0, 0});
  t.key(sec::kExactKeys, "d", 0, 0);
  t.key(sec::kExactKeys, "e", 0, 0);
  const auto image = t.build();
  const auto view = view_of(image);
  // These keys lie left of the broken record, right of it and past the last key. All three need
  // the comparison with record 2, and its error is returned instead of being taken for a mismatch.
  for (const char* key : {"a", "e", "zz"}) {
    EXPECT_EQ(error_of(view.lookup_key(view.section(sec::kExactKeys),
                                       view.section(sec::kExactPostings), key)),
              "dictionary image string id out of range")
        << key;
  }
}

TEST(DictionaryImageLookup, StringValuesFailAsAWholeOnOneBadPosting) {
  TestImage t;
  t.key(sec::kLegacyRomanKeys, "ka", 0, 3);
  // "x" and "y" resolve before the sentinel is reached, yet the outcome is the error and no
  // partial list. The run of "kb" starts at 3, behind these three values, and ends in an id that
  // no string has.
  t.values(sec::kLegacyRomanPostings, {t.id("x"), t.id("y"), kMissingString});
  t.key(sec::kLegacyRomanKeys, "kb", 3, 2);
  t.values(sec::kLegacyRomanPostings, {t.id("y"), 12345});
  const auto image = t.build();
  const auto view = view_of(image);
  EXPECT_EQ(error_of(view.lookup_string_values(view.section(sec::kLegacyRomanKeys),
                                               view.section(sec::kLegacyRomanPostings), "ka")),
            "dictionary image missing-string sentinel used as required string");
  EXPECT_EQ(error_of(view.lookup_string_values(view.section(sec::kLegacyRomanKeys),
                                               view.section(sec::kLegacyRomanPostings), "kb")),
            "dictionary image string id out of range");
}

// Keys are compared eight bytes at a time and then byte by byte: a first
// difference at every position of the first two words and of the tail, high
// bytes above low ones, and a prefix before its extensions.
TEST(DictionaryImageKeys, CompareByUnsignedBytesAtEveryPosition) {
  // Nineteen bytes make two words of eight and a tail of three, so the loop passes through both
  // ways of comparing.
  const std::string base = "abcdefghijklmnopqrs";
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::string higher = base;
    // 0xFF and 0x01 lie on either side of the letters. As a signed char 0xFF would be -1, fall
    // below 0x01 and turn the sign of the result.
    higher[at] = '\xff';
    std::string lower = base;
    lower[at] = '\x01';
    EXPECT_EQ(compare_image_keys(lower, higher), -1) << at;
    EXPECT_EQ(compare_image_keys(higher, lower), 1) << at;
    EXPECT_EQ(compare_image_keys(base, higher), -1) << at;
    EXPECT_EQ(compare_image_keys(base.substr(0, at), base), -1) << at;
    EXPECT_EQ(compare_image_keys(base, base.substr(0, at)), 1) << at;
    EXPECT_EQ(compare_image_keys(base.substr(0, at), base.substr(0, at)), 0) << at;
  }
  // The first difference decides, whatever follows it, in the same word too.
  EXPECT_EQ(compare_image_keys("abcdefgA\xff", "abcdefgB\x01"), -1);
  // The second literal is split because the hex escape would otherwise swallow the letters after
  // it. Compared as plain little-endian integers, these words would be decided by their last
  // bytes, z against a, and give 1, so the first byte has to weigh most.
  EXPECT_EQ(compare_image_keys("\x01zzzzzzzz", "\x02" "aaaaaaaa"), -1);
  EXPECT_EQ(compare_image_keys("abcdefgh\x01zzzzzzz", "abcdefgh\x02" "aaaaaaa"), -1);
  // The first byte outranks the length: the nine-byte key is still the smaller one.
  EXPECT_EQ(compare_image_keys("\x01zzzzzzzz", "\x02"), -1);
}

TEST(DictionaryImageCounts, UnigramAndOrderedBigramCounts) {
  TestImage t;
  const auto a = t.id("a"), b = t.id("b"), c = t.id("c"), k = t.id("\u1780");
  // Records stand in the byte order of their texts, which verify_dictionary_image also demands: a,
  // b, c, then U+1780, and for bigrams the first word before the second.
  t.values(sec::kWordUnigrams, {a, 5, b, 0, c, 7, k, 9});
  t.values(sec::kWordBigrams, {a, b, 3, a, c, 4, b, b, 6, k, a, 8});
  const auto image = t.build();
  const auto view = view_of(image);
  const auto uni = view.section(sec::kWordUnigrams);
  const auto bi = view.section(sec::kWordBigrams);
  struct Uni {
    const char* word;
    std::uint32_t count;
  };
  // "b" is stored with a count of 0 and "d" is not stored at all. Both give 0, so the count alone
  // cannot tell them apart.
  for (const Uni& u : {Uni{"a", 5}, Uni{"b", 0}, Uni{"c", 7}, Uni{"\u1780", 9}, Uni{"", 0},
                       Uni{"aa", 0}, Uni{"d", 0}}) {
    EXPECT_EQ(view.unigram_count(uni, u.word).value(), u.count) << u.word;
  }
  struct Bi {
    const char* first;
    const char* second;
    std::uint32_t count;
  };
  // Direction matters: "a b" is stored with 3, while "b a" has no record and gives 0.
  for (const Bi& p : {Bi{"a", "b", 3}, Bi{"b", "a", 0}, Bi{"a", "c", 4}, Bi{"c", "a", 0},
                      Bi{"b", "b", 6}, Bi{"\u1780", "a", 8}, Bi{"a", "a", 0}, Bi{"a", "", 0}}) {
    EXPECT_EQ(view.bigram_count(bi, p.first, p.second).value(), p.count)
        << p.first << " " << p.second;
  }
  EXPECT_EQ(view.unigram_count({}, "a").value(), 0u);
  // Eight bytes are one unigram record but less than a 12-byte bigram record, so the table counts
  // as empty and the answer is 0 instead of an error.
  EXPECT_EQ(view.bigram_count(uni.first(8), "a", "b").value(), 0u);
}

TEST(DictionaryImageCounts, ResolutionErrorsAreReturned) {
  TestImage t;
  const auto a = t.id("a");
  // An absent word already answers 0, so a broken id has to surface as an error or it would pass
  // for an unknown word.
  t.values(sec::kWordUnigrams, {kMissingString, 1});
  // The first word matches "a", so the outcome rests on the second, whose id 77 has no string.
  t.values(sec::kWordBigrams, {a, 77, 1});
  const auto image = t.build();
  const auto view = view_of(image);
  EXPECT_EQ(error_of(view.unigram_count(view.section(sec::kWordUnigrams), "a")),
            "dictionary image missing-string sentinel used as required string");
  EXPECT_EQ(error_of(view.bigram_count(view.section(sec::kWordBigrams), "a", "b")),
            "dictionary image string id out of range");
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
