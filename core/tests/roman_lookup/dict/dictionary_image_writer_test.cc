/*
 * Builds binary dictionary images from a small in-memory lexicon and corpus counts, then checks
 * the bytes and the tables read back from them. Most tests go through build(), which writes an
 * image and opens a view over it; small helpers then decode keys, postings, records and trie nodes
 * from that view. The expected values rest on one shared set of rows and statistics, so a change
 * to either one moves numbers in several tests. The rest feed the layout step directly, leave the
 * gram tables out, or pass an empty lexicon or malformed text.
 */
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"
#include "vanterol/core/roman_lookup/dict/image_grams.h"
#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::roman_lookup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vanterol_support::load_u32le;
namespace sec = image_section;

// A small lexicon with the awkward cases: case twins, punctuation and spaces in
// spellings, an empty key, a repeated record, several words in a target, a
// frequency of zero and a non-ASCII capital.
std::vector<Entry> fixture_rows() {
  // Tests address these rows by position (17 is "kk", 22 is "tt", 32 is the accented capital), so
  // a new row belongs at the end. Even there it can change the count of distinct targets, the
  // prefix lists and the shared aliases that tests spell out in full.
  return {
      {"khnhom", "\u1781\u17D2\u1789\u17BB\u17C6", 500, "km"},
      {"knhom", "\u1781\u17D2\u1789\u17BB\u17C6", 20, "km"},
      {"Khmer", "\u1781\u17D2\u1798\u17C2\u179A", 300, "km"},
      {"khmer", "\u1781\u17D2\u1798\u17C2\u179A", 250, "km"},
      {"khmer", "\u1780\u17D2\u1798\u17C2\u179A", 3, "km"},
      {"phiesa", "\u1797\u17B6\u179F\u17B6", 120, "km"},
      {"chhnam", "\u1786\u17D2\u1793\u17B6\u17C6", 90, "km"},
      {"tuek", "\u1791\u17B9\u1780", 200, "km"},
      {"tek", "\u1791\u17B9\u1780", 15, "km"},
      {"phnom penh", "\u1797\u17D2\u1793\u17C6\u1796\u17C1\u1789", 80, "km"},
      {"suostei", "\u179F\u17BD\u179F\u17D2\u178F\u17B8", 150, "km"},
      {"sour sdey", "\u179F\u17BD\u179F\u17D2\u178F\u17B8", 5, "km"},
      {"orkun", "\u17A2\u179A\u1782\u17BB\u178E", 180, "km"},
      {"aw-kun", "\u17A2\u179A\u1782\u17BB\u178E", 4, "km"},
      {"chumreap suor", "\u1787\u17C6\u179A\u17B6\u1794 \u179F\u17BD\u179A", 60, "km"},
      {".", "\u17D4", 1000, "km"},
      {"kompyuter", "\u1780\u17BB\u17C6\u1796\u17D2\u1799\u17BC\u1791\u17D0\u179A", 40, "km"},
      {"kk", "\u1782\u1780", 2, "km"},
      {"ka", "\u1780", 70, "km"},
      {"ka", "\u1780", 70, "km"},
      {"kha", "\u1781", 50, "km"},
      {"ko", "\u1782\u17C4", 45, "km"},
      {"tt", "\u178F", 8, "km"},
      {"sala", "\u179F\u17B6\u179B\u17B6", 110, "km"},
      {"sala", "\u179F\u17B6\u179B", 300, "km"},
      {"salarean", "\u179F\u17B6\u179B\u17B6\u179A\u17C0\u1793", 95, "km"},
      {"rean", "\u179A\u17C0\u1793", 130, "km"},
      {"chhmuos", "\u1788\u17D2\u1798\u17C4\u17C7", 140, "km"},
      {"bay", "\u1794\u17B6\u1799", 160, "km"},
      {"nham bay", "\u1789\u17C9\u17B6\u17C6 \u1794\u17B6\u1799", 25, "km"},
      {"dak\u2019", "\u178A\u17B6\u1780\u17CB", 33, "km"},
      {"muoy 1", "\u1798\u17BD\u1799", 0, "km"},
      {"\u00C9COLE", "\u179F\u17B6\u179B\u17B6", 2, "fr"},
  };
}

// Targets, or single words of two-word targets, that several tests compare against. kSal is a
// strict prefix of kSala, which settles the order when their frequencies tie; kKmer differs from
// kKhmer in its first letter alone.
const std::string kKhnhom = "\u1781\u17D2\u1789\u17BB\u17C6";
const std::string kKhmer = "\u1781\u17D2\u1798\u17C2\u179A";
const std::string kKmer = "\u1780\u17D2\u1798\u17C2\u179A";
const std::string kTuek = "\u1791\u17B9\u1780";
const std::string kSala = "\u179F\u17B6\u179B\u17B6";
const std::string kSal = "\u179F\u17B6\u179B";
const std::string kOrkun = "\u17A2\u179A\u1782\u17BB\u178E";
const std::string kBay = "\u1794\u17B6\u1799";
const std::string kNham = "\u1789\u17C9\u17B6\u17C6";
const std::string kChumreap = "\u1787\u17C6\u179A\u17B6\u1794";
const std::string kSuor = "\u179F\u17BD\u179A";

CorpusStats fixture_stats() {
  CorpusStats s;
  // The counts are set against the record frequencies: 900 beats the 500 of kKhnhom, 50 loses to
  // the 200 of kTuek, and 300 lifts kSala from 110 to a tie with kSal. The last string is no row's
  // target, so it shows whether surface forms leak into lexicon tables.
  s.surface_unigrams = {{kKhnhom, 900}, {kTuek, 50}, {kSala, 300}, {"\u1780\u1781", 4}};
  s.word_unigrams = {{kKhnhom, 10}, {kBay, 7}};
  s.word_bigrams = {{{kKhnhom, kBay}, 3}};
  s.tag_unigrams = {{"NN", 100}, {"PRO", 40}, {"VB", 60}};
  s.tag_bigrams = {{{"PRO", "VB"}, 12}, {{"NN", "NN"}, 30}};
  // kSuor has no tag here on purpose of the tests: the target made of kChumreap and kSuor then has
  // a first tag but no last one.
  s.dominant_tags = {
      {kKhnhom, {"PRO", 10}}, {kBay, {"NN", 7}}, {kNham, {"VB", 3}}, {kChumreap, {"VB", 2}}};
  return s;
}

// The view points into the heap buffer of bytes, so the two must stay together. Moving a Built
// keeps that buffer and the view stays valid; a copy would get its own buffer while its view still
// pointed into the source's.
struct Built {
  std::vector<std::uint8_t> bytes;
  DictionaryImageView view;
};

Built build(const std::vector<Entry>& rows, const CorpusStats& stats) {
  // EXPECT is used instead of ASSERT because a fatal assertion can only return from a void
  // function. After a failure the test goes on with empty bytes or a default view, and the error
  // text, evaluated only on failure, tells why.
  auto image = write_dictionary_image(rows, stats);
  EXPECT_TRUE(image) << image.error().message();
  Built b{image ? std::move(*image) : std::vector<std::uint8_t>{}, {}};
  auto view = DictionaryImageView::from_image(ImageBytes(b.bytes.data(), b.bytes.size()));
  EXPECT_TRUE(view) << view.error().message();
  if (view) b.view = *view;
  return b;
}

std::vector<std::string> strings_under(const DictionaryImageView& v, std::uint32_t keys,
                                       std::string_view key) {
  // A key table's postings are taken from the section with the next id, so keys must name a key
  // section whose postings directly follow it in id order. An absent key gives an empty vector,
  // hence ElementsAre() in the tests means that nothing is listed under the key.
  auto found = v.lookup_string_values(v.section(keys), v.section(keys + 1), key);
  EXPECT_TRUE(found) << found.error().message();
  std::vector<std::string> out;
  if (found && found->has_value()) out.assign((*found)->begin(), (*found)->end());
  return out;
}

std::vector<std::uint32_t> ids_under(const DictionaryImageView& v, std::uint32_t keys,
                                     std::string_view key) {
  auto found = v.lookup_key(v.section(keys), v.section(keys + 1), key);
  EXPECT_TRUE(found) << found.error().message();
  std::vector<std::uint32_t> out;
  if (found && found->has_value()) {
    // next() moves the cursor on and returns nothing at the end, so the loop drains a local copy
    // of the postings. Ids come out in stored order with repeats kept, which the ordering and
    // counting tests depend on.
    DictionaryPostings p = **found;
    while (auto id = p.next()) out.push_back(*id);
  }
  return out;
}

std::uint32_t field(const DictionaryImageView& v, std::uint32_t n, std::size_t record_size,
                    std::size_t index, std::size_t f) {
  // The last argument counts 32-bit fields, not bytes: in a 16-byte trie node, f = 3 is the word
  // at byte 12. record_size has to match the section, or the index lands in the wrong record.
  return image_record_field(v.section(n), index, record_size, f).value();
}

std::string entry_text(const DictionaryImageView& v, std::size_t entry, std::size_t f) {
  const std::uint32_t id = field(v, sec::kEntries, kEntrySize, entry, f);
  return id == kMissingString ? "<none>" : std::string(v.string(id).value());
}

// Entry ids follow the rows that have a non-empty key.
std::vector<std::int64_t> entry_ids(const std::vector<Entry>& rows) {
  std::vector<std::int64_t> ids;
  std::int64_t next = 0;
  // The counter moves only for rows that get an entry. Row 15, ".", normalises to nothing and gets
  // -1, so row 14 is entry 14 but row 16 is entry 15. Callers must skip -1 before casting to an
  // unsigned index.
  for (const Entry& r : rows) ids.push_back(image_normalized_key(r.roman).empty() ? -1 : next++);
  return ids;
}

std::vector<std::string> entry_aliases(const DictionaryImageView& v, std::size_t entry) {
  // The reference record is parallel to the entries: field 0 is the first posting and field 1 the
  // number of postings. The postings hold string ids, so the aliases come back in their stored
  // order.
  const std::uint32_t start = field(v, sec::kEntryAliasRefs, kAliasRefSize, entry, 0);
  const std::uint32_t count = field(v, sec::kEntryAliasRefs, kAliasRefSize, entry, 1);
  std::vector<std::string> out;
  for (std::uint32_t k = 0; k < count; ++k) {
    out.emplace_back(
        v.string(field(v, sec::kEntryAliasPostings, kPostingSize, start + k, 0)).value());
  }
  return out;
}

// Walks the composer trie; the node reached, or nothing.
std::optional<std::uint32_t> walk(const DictionaryImageView& v, std::string_view key) {
  // Node 0 is the root, so an empty key returns 0 and not nothing. Reaching a node says only that
  // the key is a prefix of some stored key; callers read field 2 to learn whether a key ends
  // there.
  std::uint32_t node = 0;
  for (char32_t c : vanterol_support::to_u32(key)) {
    const std::uint32_t first = field(v, sec::kComposerNodes, kComposerNodeSize, node, 0);
    const std::uint32_t count = field(v, sec::kComposerNodes, kComposerNodeSize, node, 1);
    std::optional<std::uint32_t> next;
    for (std::uint32_t e = first; e < first + count; ++e) {
      if (field(v, sec::kComposerEdges, kComposerEdgeSize, e, 0) == c) {
        next = field(v, sec::kComposerEdges, kComposerEdgeSize, e, 1);
      }
    }
    if (!next) return std::nullopt;
    node = *next;
  }
  return node;
}

TEST(DictionaryImageNormalizedKey, LowerCasesAndKeepsOnlyLettersAndDigits) {
  struct Case {
    const char* roman;
    const char* key;
  };
  // Letters are not limited to ASCII: the accented capital is lower-cased and the Khmer letter in
  // the last case survives. Spaces, hyphens and the curly apostrophe go, so a spelling made only
  // of punctuation ends up with the same empty key as an empty one.
  for (const Case& c :
       {Case{"Khmer", "khmer"}, Case{"aw-kun", "awkun"}, Case{"dak\u2019", "dak"},
        Case{"phnom penh", "phnompenh"}, Case{"muoy 1", "muoy1"}, Case{"\u00C9COLE", "\u00E9cole"},
        Case{".", ""}, Case{"", ""}, Case{"k\u1780!", "k\u1780"}}) {
    EXPECT_EQ(image_normalized_key(c.roman), c.key) << c.roman;
  }
}

TEST(DictionaryImageWriter, FixtureImageVerifiesAndFindsEveryRow) {
  const auto rows = fixture_rows();
  const Built b = build(rows, fixture_stats());
  ASSERT_TRUE(verify_dictionary_image(ImageBytes(b.bytes.data(), b.bytes.size())));
  for (const Entry& row : rows) {
    // Spelling keys keep the text as written, so even "." is found here. The trie checks below
    // need a normalised key, which is why they come after the empty-key test.
    EXPECT_THAT(strings_under(b.view, sec::kLegacyRomanKeys, row.roman),
                ::testing::Contains(row.target))
        << row.roman;
    const std::string key = image_normalized_key(row.roman);
    if (key.empty()) continue;
    const auto node = walk(b.view, key);
    ASSERT_TRUE(node) << row.roman;
    EXPECT_EQ(field(b.view, sec::kComposerNodes, kComposerNodeSize, *node, 2), 1u) << row.roman;
    // Rows with the same normalised key share a node, which keeps the highest of their
    // frequencies. "Khmer" with 300 and the two "khmer" rows with 250 and 3 meet in one node, so
    // equality would fail for the lower ones.
    EXPECT_GE(field(b.view, sec::kComposerNodes, kComposerNodeSize, *node, 3), row.frequency)
        << row.roman;
  }
}

TEST(DictionaryImageWriter, SameInputGivesTheSameBytes) {
  const auto rows = fixture_rows();
  const auto first = write_dictionary_image(rows, fixture_stats());
  ASSERT_TRUE(first);
  // The statistics maps hold the same content in another iteration order.
  CorpusStats shuffled;
  const CorpusStats original = fixture_stats();
  // The bucket count influences the order in which an unordered map is walked. With other bucket
  // counts, equal bytes mean that the writer does not let this order reach the image.
  shuffled.word_unigrams.rehash(97);
  shuffled.surface_unigrams.rehash(1031);
  shuffled.tag_bigrams.rehash(53);
  shuffled.dominant_tags.rehash(211);
  for (const auto& kv : original.word_unigrams) shuffled.word_unigrams.insert(kv);
  for (const auto& kv : original.word_bigrams) shuffled.word_bigrams.insert(kv);
  for (const auto& kv : original.surface_unigrams) shuffled.surface_unigrams.insert(kv);
  for (const auto& kv : original.tag_unigrams) shuffled.tag_unigrams.insert(kv);
  for (const auto& kv : original.tag_bigrams) shuffled.tag_bigrams.insert(kv);
  for (const auto& kv : original.dominant_tags) shuffled.dominant_tags.insert(kv);
  const auto second = write_dictionary_image(rows, shuffled);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
}

TEST(DictionaryImageWriter, SectionsAreContiguousInIdOrderFromTheHeaderEqualOnesShared) {
  // The legacy normalised postings begin the legacy roman postings, here as
  // in every image; every other section follows the one before.
  const Built b = build(fixture_rows(), fixture_stats());
  std::uint64_t offset = kDictionaryHeaderSize;
  for (std::uint32_t n = 1; n <= kDictionarySectionCount; ++n) {
    // The directory starts at byte 12 and has 12 bytes per section: id, offset and length, each a
    // little-endian 32-bit number. Ids start at 1, so section 3 is described at byte 36.
    const std::uint8_t* entry = b.bytes.data() + 12 + (n - 1) * 12;
    EXPECT_EQ(load_u32le(entry), n);
    if (n == sec::kLegacyNormalizedPostings) {
      EXPECT_EQ(b.view.section(n).data(), b.view.section(sec::kLegacyRomanPostings).data());
      // A shared section adds no bytes, so the running offset stays put. The final comparison with
      // the image size then also rules out gaps between sections and bytes left over after the
      // last one.
      continue;
    }
    EXPECT_EQ(load_u32le(entry + 4), offset) << n;
    offset += load_u32le(entry + 8);
  }
  EXPECT_EQ(offset, b.bytes.size());

  // A section equal to an earlier one, or to its start, names those bytes;
  // an empty one or one that differs is laid out.
  ImageSectionBytes sections;
  const std::vector<std::uint8_t> keys = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  sections[sec::kExactKeys - 1] = keys;
  sections[sec::kLegacyNormalizedKeys - 1] = keys;
  sections[sec::kLegacyRomanPostings - 1] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  sections[sec::kLegacyNormalizedPostings - 1] = {1, 0, 0, 0, 2, 0, 0, 0};
  // These four bytes do occur inside the roman postings, at byte 4, but not at their start. Only a
  // whole section or its beginning is shared, so this one gets bytes of its own.
  sections[sec::kLegacyTargetPostings - 1] = {2, 0, 0, 0};
  sections[sec::kComposerNodes - 1] = std::vector<std::uint8_t>(16, 0);
  auto image = layout_dictionary_image(sections);
  ASSERT_TRUE(image);
  // Laid out are the exact keys (12), the roman postings (12), the target postings (4) and one
  // trie node (16). The other two filled sections add nothing, although the view still reports
  // their own lengths of 12 and 8.
  EXPECT_EQ(image->size(), kDictionaryHeaderSize + 12 + 12 + 4 + 16);
  auto view = DictionaryImageView::from_image(ImageBytes(*image));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->section(sec::kLegacyNormalizedKeys).data(),
            view->section(sec::kExactKeys).data());
  EXPECT_EQ(view->section(sec::kLegacyNormalizedKeys).size(), 12u);
  EXPECT_EQ(view->section(sec::kLegacyNormalizedPostings).data(),
            view->section(sec::kLegacyRomanPostings).data());
  EXPECT_EQ(view->section(sec::kLegacyNormalizedPostings).size(), 8u);
  EXPECT_THAT(std::vector<std::uint8_t>(view->section(sec::kLegacyTargetPostings).begin(),
                                        view->section(sec::kLegacyTargetPostings).end()),
              ElementsAre(2, 0, 0, 0));
}

TEST(DictionaryImageWriter, AStringThatBeginsOrEndsAnotherLiesInItsBytes) {
  const Built b = build(fixture_rows(), fixture_stats());
  const ImageBytes refs = b.view.section(sec::kStringRefs);
  std::map<std::string, std::uint32_t> offset_of;
  std::size_t total = 0;
  for (std::uint32_t id = 0; id < refs.size() / kStringRefSize; ++id) {
    // A string reference is 8 bytes, offset then length, and the string id is its index. Adding up
    // the lengths gives the size that the text would need without any overlap.
    offset_of[std::string(b.view.string(id).value())] = load_u32le(refs.data() + id * 8);
    total += load_u32le(refs.data() + id * 8 + 4);
  }
  // This must come before the lookups below: operator[] on a map inserts a zero for a missing
  // string, and the offset comparisons would then say nothing about the image.
  ASSERT_TRUE(offset_of.contains("salarean") && offset_of.contains("sala") &&
              offset_of.contains("rean"));
  EXPECT_EQ(offset_of["sala"], offset_of["salarean"]);
  // "salarean" is "sala" followed by "rean", so the ending starts four bytes into it, while "sala"
  // starts at the same byte as the longer word.
  EXPECT_EQ(offset_of["rean"], offset_of["salarean"] + 4);
  EXPECT_LT(b.view.section(sec::kStringBytes).size(), total);
}

TEST(DictionaryImageWriter, EntriesSkipTheEmptyKeyAndCarryTargetFrequencyAndTags) {
  const auto rows = fixture_rows();
  const Built b = build(rows, fixture_stats());
  const auto ids = entry_ids(rows);
  ASSERT_EQ(b.view.section(sec::kEntries).size() / kEntrySize, rows.size() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (ids[i] < 0) continue;
    const auto e = static_cast<std::size_t>(ids[i]);
    EXPECT_EQ(entry_text(b.view, e, entry_field::kTarget), rows[i].target);
    EXPECT_EQ(entry_text(b.view, e, entry_field::kCanonicalRoman), rows[i].roman);
    EXPECT_EQ(entry_text(b.view, e, entry_field::kNormalizedKey),
              image_normalized_key(rows[i].roman));
    EXPECT_EQ(entry_text(b.view, e, entry_field::kFrequencyLang), rows[i].frequency_lang);
    // An entry carries the frequency of its target, not that of its own row. Row 1 has 20, but its
    // target's surface count is 900, so the entry holds 900.
    EXPECT_EQ(field(b.view, sec::kEntries, kEntrySize, e, entry_field::kFrequency),
              b.view.unigram_count(b.view.section(sec::kLegacyTargetFrequencies), rows[i].target)
                  .value());
  }
  struct Tags {
    std::size_t row;
    const char* first;
    const char* last;
  };
  // Tags come from the first and last word of the target, so a single word gives the same tag
  // twice. Row 29 has two tagged words (VB, NN), row 14 has no tag for its second word, and row 2
  // has none at all.
  for (const Tags& t : {Tags{0, "PRO", "PRO"}, Tags{29, "VB", "NN"}, Tags{14, "VB", "<none>"},
                        Tags{28, "NN", "NN"}, Tags{2, "<none>", "<none>"}}) {
    const auto e = static_cast<std::size_t>(ids[t.row]);
    EXPECT_EQ(entry_text(b.view, e, entry_field::kFirstTag), t.first) << rows[t.row].roman;
    EXPECT_EQ(entry_text(b.view, e, entry_field::kLastTag), t.last) << rows[t.row].roman;
  }
}

TEST(DictionaryImageWriter, TargetFrequencyIsTheLargerOfRecordsAndSurfaceCount) {
  const Built b = build(fixture_rows(), fixture_stats());
  struct Case {
    std::string target;
    std::uint32_t frequency;
  };
  // The target of "." is included although its row makes no entry, so this table is drawn from all
  // records. kSala shows the mix: its records say 110 and 2, the surface count says 300, and 300
  // wins.
  for (const Case& c :
       {Case{kKhnhom, 900},  // surface count above both records
        Case{kTuek, 200},    // highest record above the surface count
        Case{kKhmer, 300}, Case{kSala, 300}, Case{"\u1798\u17BD\u1799", 0},  // no floor
        Case{"\u17D4", 1000}}) {
    EXPECT_EQ(b.view.unigram_count(b.view.section(sec::kLegacyTargetFrequencies), c.target).value(),
              c.frequency)
        << c.target;
  }
  // Only the lexicon's targets are listed, not every surface form.
  EXPECT_EQ(b.view.section(sec::kLegacyTargetFrequencies).size() / kUnigramRecordSize, 26u);
}

TEST(DictionaryImageWriter, LegacyMapsFollowTheirOrders) {
  const Built b = build(fixture_rows(), fixture_stats());
  const auto& v = b.view;
  // Case kept in spelling keys; targets by frequency, then text; repeats kept.
  EXPECT_THAT(strings_under(v, sec::kLegacyRomanKeys, "khmer"), ElementsAre(kKhmer, kKmer));
  EXPECT_THAT(strings_under(v, sec::kLegacyRomanKeys, "Khmer"), ElementsAre(kKhmer));
  EXPECT_THAT(strings_under(v, sec::kLegacyRomanKeys, "KHMER"), ElementsAre());
  EXPECT_THAT(strings_under(v, sec::kLegacyRomanKeys, "ka"), ElementsAre("\u1780", "\u1780"));
  // Both targets have frequency 300, kSal from its record and kSala from its surface count, so the
  // text decides and the shorter prefix comes first. Sorting by the row frequencies alone would
  // not produce this tie.
  EXPECT_THAT(strings_under(v, sec::kLegacyRomanKeys, "sala"), ElementsAre(kSal, kSala));
  EXPECT_THAT(strings_under(v, sec::kLegacyRomanKeys, "."), ElementsAre("\u17D4"));
  // Normalised keys merge the twins; the empty key is there once.
  EXPECT_THAT(strings_under(v, sec::kLegacyNormalizedKeys, "khmer"),
              ElementsAre(kKhmer, kKhmer, kKmer));
  EXPECT_THAT(strings_under(v, sec::kLegacyNormalizedKeys, ""), ElementsAre("\u17D4"));
  EXPECT_THAT(strings_under(v, sec::kLegacyNormalizedKeys, "awkun"), ElementsAre(kOrkun));
  EXPECT_THAT(strings_under(v, sec::kLegacyNormalizedKeys, "aw-kun"), ElementsAre());
  // Targets to normalised keys in record order.
  EXPECT_THAT(strings_under(v, sec::kLegacyTargetKeys, kKhmer), ElementsAre("khmer", "khmer"));
  EXPECT_THAT(strings_under(v, sec::kLegacyTargetKeys, kOrkun), ElementsAre("orkun", "awkun"));
  EXPECT_THAT(strings_under(v, sec::kLegacyTargetKeys, kSala), ElementsAre("sala", "\u00E9cole"));
  EXPECT_THAT(strings_under(v, sec::kLegacyTargetKeys, "\u17D4"), ElementsAre(""));
  // Prefixes of one to three characters; spellings shorter first, then text.
  EXPECT_THAT(
      strings_under(v, sec::kLegacyPrefixKeys, "k"),
      ElementsAre("ka", "kk", "ko", "kha", "Khmer", "khmer", "knhom", "khnhom", "kompyuter"));
  EXPECT_THAT(strings_under(v, sec::kLegacyPrefixKeys, "kh"),
              ElementsAre("kha", "Khmer", "khmer", "khnhom"));
  EXPECT_THAT(strings_under(v, sec::kLegacyPrefixKeys, "\u00E9co"), ElementsAre("\u00C9COLE"));
  EXPECT_THAT(strings_under(v, sec::kLegacyPrefixKeys, "php"), ElementsAre());
  EXPECT_THAT(strings_under(v, sec::kLegacyPrefixKeys, "phn"), ElementsAre("phnom penh"));
  EXPECT_THAT(strings_under(v, sec::kLegacyPrefixKeys, "khme"), ElementsAre());
  EXPECT_THAT(strings_under(v, sec::kLegacyPrefixKeys, ""), ElementsAre());
}

TEST(DictionaryImageWriter, AliasKeysAreTheSearchVariantsWithoutTheKey) {
  const auto rows = fixture_rows();
  const Built b = build(rows, fixture_stats());
  const auto ids = entry_ids(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (ids[i] < 0) continue;
    auto expected = normalization::roman_search_variants(rows[i].roman);
    const std::string key = image_normalized_key(rows[i].roman);
    // The variants may contain the normalised key itself, which the entry already stores
    // separately. Removing it keeps the order of the others, and the comparison below is sensitive
    // to that order.
    expected.erase(std::remove(expected.begin(), expected.end(), key), expected.end());
    const auto aliases = entry_aliases(b.view, static_cast<std::size_t>(ids[i]));
    EXPECT_THAT(aliases, ElementsAreArray(expected)) << rows[i].roman;
    // The inverse table lists the entry under each of its aliases.
    for (const std::string& a : aliases) {
      EXPECT_THAT(ids_under(b.view, sec::kAliasKeys, a), ::testing::Contains(ids[i])) << a;
    }
  }
  // The variants of "kk" reduce the doubled letter to "k" and add a skeleton, "sk:k". "ka" and
  // "ko" reduce to the same skeleton, which is what makes that alias a shared one.
  EXPECT_THAT(entry_aliases(b.view, static_cast<std::size_t>(ids[17])), ElementsAre("k", "sk:k"));
  // Only the stripped key is removed: the spelling's own lower-cased form stays.
  EXPECT_EQ(entry_aliases(b.view, static_cast<std::size_t>(ids[13])).front(), "aw-kun");
  // Entries that share an alias are listed in ascending order.
  EXPECT_THAT(ids_under(b.view, sec::kAliasKeys, "k"), ElementsAre(ids[17]));
  const auto skk = ids_under(b.view, sec::kAliasKeys, "sk:k");
  EXPECT_TRUE(std::is_sorted(skk.begin(), skk.end()));
  EXPECT_GE(skk.size(), 3u);  // kk, ka, ko at least
}

TEST(DictionaryImageWriter, ExactKeysAndGramsListEntriesInIdOrder) {
  const auto rows = fixture_rows();
  const Built b = build(rows, fixture_stats());
  const auto ids = entry_ids(rows);
  // Exact keys are normalised, so one key gathers entries across case and across targets. Repeated
  // records are not merged either: both "ka" rows have an entry and are listed.
  EXPECT_THAT(ids_under(b.view, sec::kExactKeys, "khmer"), ElementsAre(ids[2], ids[3], ids[4]));
  EXPECT_THAT(ids_under(b.view, sec::kExactKeys, "ka"), ElementsAre(ids[18], ids[19]));
  EXPECT_THAT(ids_under(b.view, sec::kExactKeys, ""), ElementsAre());
  // "tt": its key, then aliases "t", "ttt", "sk:t"; "tt" occurs three times.
  const auto tt = ids_under(b.view, sec::kGramKeys, "tt");
  // The postings hold one item per occurrence, not per entry: the key "tt" gives one and the alias
  // "ttt" gives two, at positions 0 and 1. "t" and "sk:t" do not contain the gram.
  EXPECT_EQ(std::count(tt.begin(), tt.end(), ids[22]), 3);
  EXPECT_TRUE(std::is_sorted(tt.begin(), tt.end()));
  EXPECT_THAT(ids_under(b.view, sec::kGramKeys, ":t"), ::testing::Contains(ids[22]));
  // Grams are characters, not bytes; the key and its skeleton both hold "\u00E9c".
  EXPECT_THAT(ids_under(b.view, sec::kGramKeys, "\u00E9c"), ElementsAre(ids[32], ids[32]));
  // One-character keys give no gram.
  EXPECT_THAT(ids_under(b.view, sec::kGramKeys, "t"), ElementsAre());
}

bool same_grams(const std::vector<ImageGram>& a, const std::vector<ImageGram>& b) {
  // The form of std::equal with both end iterators also compares the lengths, so a list that is
  // only the beginning of the other does not pass.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.text == y.text && x.entries == y.entries;
  });
}

TEST(DictionaryImageWriter, GramPostingsLeftOutAreDerivedAlikeFromTheEntries) {
  const auto rows = fixture_rows();
  const Built stored = build(rows, fixture_stats());
  auto lean_bytes = write_dictionary_image(rows, fixture_stats(), ImageGrams::kLeftOut);
  ASSERT_TRUE(lean_bytes) << lean_bytes.error().message();
  EXPECT_TRUE(verify_dictionary_image(ImageBytes(*lean_bytes)));
  auto lean = DictionaryImageView::from_image(ImageBytes(*lean_bytes));
  ASSERT_TRUE(lean);
  EXPECT_TRUE(lean->section(sec::kGramKeys).empty());
  EXPECT_TRUE(lean->section(sec::kGramPostings).empty());
  EXPECT_LT(lean_bytes->size(), stored.bytes.size());

  auto read = image_grams(stored.view);
  auto derived = image_grams(*lean);
  ASSERT_TRUE(read && derived);
  // Two empty lists would compare equal, so the stored list must first be shown to have content.
  // Its size is matched to the key table to tie it to the records in the image.
  ASSERT_FALSE(read->empty());
  EXPECT_EQ(read->size(), stored.view.section(sec::kGramKeys).size() / kKeyRecordSize);
  EXPECT_TRUE(same_grams(*derived, *read));

  // An alias run past its section is an error, not a read out of bounds.
  std::vector<std::uint8_t> broken = *lean_bytes;
  const auto refs = lean->section(sec::kEntryAliasRefs);
  // The distance from the start of the lean image to its reference section is the same in the
  // copy. Adding 4 reaches the count of entry 0, leaving its start unchanged. The header is
  // untouched, so the view still opens and the bad count surfaces only when the grams are derived.
  vanterol_support::store_u32le(broken.data() + (refs.data() - lean_bytes->data()) + 4,
                                0xFFFFFFF0u);
  auto broken_view = DictionaryImageView::from_image(ImageBytes(broken));
  ASSERT_TRUE(broken_view);
  EXPECT_FALSE(image_grams(*broken_view));
}

TEST(DictionaryImageWriter, WordCountsCoverEveryRecordAndCorpusTablesAreCopied) {
  const Built b = build(fixture_rows(), fixture_stats());
  const auto& v = b.view;
  struct Uni {
    std::uint32_t section;
    std::string word;
    std::uint32_t count;
  };
  // Targets are split at spaces and counted once per record, without regard to frequency. kBay
  // occurs alone and in the two-word target, which makes 2; that two-word target as a whole is not
  // a word and reads as 0, as does any missing key.
  for (const Uni& u :
       {Uni{sec::kWordUnigrams, kBay, 2}, Uni{sec::kWordUnigrams, kNham, 1},
        Uni{sec::kWordUnigrams, "\u1780", 2}, Uni{sec::kWordUnigrams, "\u17D4", 1},
        Uni{sec::kWordUnigrams, kKhmer, 2}, Uni{sec::kWordUnigrams, kNham + " " + kBay, 0},
        Uni{sec::kCorpusWordUnigrams, kKhnhom, 10},
        Uni{sec::kCorpusSurfaceUnigrams, "\u1780\u1781", 4}, Uni{sec::kTagUnigrams, "VB", 60},
        Uni{sec::kTagUnigrams, "JJ", 0}}) {
    EXPECT_EQ(v.unigram_count(v.section(u.section), u.word).value(), u.count) << u.word;
  }
  EXPECT_EQ(v.bigram_count(v.section(sec::kWordBigrams), kNham, kBay).value(), 1u);
  EXPECT_EQ(v.bigram_count(v.section(sec::kWordBigrams), kChumreap, kSuor).value(), 1u);
  // The pair is ordered, so the reversed words are not found. Two rows have a target of two words,
  // which gives the two records checked next.
  EXPECT_EQ(v.bigram_count(v.section(sec::kWordBigrams), kBay, kNham).value(), 0u);
  EXPECT_EQ(v.section(sec::kWordBigrams).size() / kBigramRecordSize, 2u);
  EXPECT_EQ(v.bigram_count(v.section(sec::kCorpusWordBigrams), kKhnhom, kBay).value(), 3u);
  EXPECT_EQ(v.bigram_count(v.section(sec::kTagBigrams), "PRO", "VB").value(), 12u);
  EXPECT_EQ(v.bigram_count(v.section(sec::kTagBigrams), "NN", "NN").value(), 30u);
  // Unlike the target frequencies, this table keeps the surface form that is no target, so all
  // four strings of the input are present.
  EXPECT_EQ(v.section(sec::kCorpusSurfaceUnigrams).size() / kUnigramRecordSize, 4u);
}

TEST(DictionaryImageWriter, ComposerTrieNumbersNodesInCreationOrderWithSortedEdges) {
  // The rows cover a branch made out of order ("b" before "a"), a case twin with a higher
  // frequency, an empty key with frequency 99, and a key that ends on an existing inner node. The
  // surface count of 1000 shows up if the trie takes target frequencies instead of the records'
  // own.
  const std::vector<Entry> rows = {
      {"kb", "x", 4, "km"}, {"ka", "y", 5, "km"}, {"Ka", "z", 9, "km"},
      {"c", "w", 1, "km"},  {"-", "v", 99, "km"}, {"k", "u", 0, "km"},
  };
  CorpusStats stats;
  stats.surface_unigrams = {{"y", 1000}};
  const Built b = build(rows, stats);
  // 0 root, 1 "k", 2 "kb", 3 "ka", 4 "c".
  std::vector<std::uint32_t> nodes, edges;
  for (std::size_t i = 0; i * 4 < b.view.section(sec::kComposerNodes).size(); ++i) {
    nodes.push_back(load_u32le(b.view.section(sec::kComposerNodes).data() + i * 4));
  }
  for (std::size_t i = 0; i * 4 < b.view.section(sec::kComposerEdges).size(); ++i) {
    edges.push_back(load_u32le(b.view.section(sec::kComposerEdges).data() + i * 4));
  }
  // Fields are first edge, edge count, terminal flag and frequency. The root takes edges 0 and 1
  // and "k" takes 2 and 3, so the leaves have first edge 4 with count 0. The "-" row leaves the
  // root without a flag or frequency.
  EXPECT_THAT(nodes, ElementsAre(0, 2, 0, 0,    // root: "c", "k"
                                 2, 2, 1, 0,    // "k", terminal with frequency 0
                                 4, 0, 1, 4,    // "kb"
                                 4, 0, 1, 9,    // "ka": own frequencies, not 1000
                                 4, 0, 1, 1));  // "c"
  // Pairs of character and child node, sorted by character within one parent. Sorting moves edges
  // but does not renumber nodes, so "a" leads to 3 and stands before "b", which leads to 2.
  // Walking "kb" uses the pair 'k', 1 and then 'b', 2.
  EXPECT_THAT(edges, ElementsAre('c', 4, 'k', 1, 'a', 3, 'b', 2));
}

TEST(DictionaryImageWriter, EmptyLexiconGivesARootOnlyImage) {
  const Built b = build({}, CorpusStats{});
  EXPECT_EQ(b.view.section(sec::kComposerNodes).size(), kComposerNodeSize);
  EXPECT_TRUE(b.view.section(sec::kComposerEdges).empty());
  EXPECT_TRUE(b.view.section(sec::kStringRefs).empty());
  // The root node is written even without rows, so a walk from node 0 has a record to read. The
  // sum shows that no other section takes up bytes.
  EXPECT_EQ(b.bytes.size(), kDictionaryHeaderSize + kComposerNodeSize);
}

TEST(DictionaryImageWriter, RejectsTextThatIsNotUtf8) {
  const std::string message = "dictionary image writer input contains invalid UTF-8";
  // 0xFF cannot occur anywhere in UTF-8. It sits in the target while the spelling is valid, so the
  // check has to reach beyond the field that forms the keys.
  auto bad_row = write_dictionary_image(std::vector<Entry>{{"ka", "\xFF", 1, "km"}}, {});
  ASSERT_FALSE(bad_row);
  EXPECT_EQ(bad_row.error().message(), message);
  CorpusStats stats;
  // 0xC0 0x80 is an overlong form of the zero character, which UTF-8 forbids even though the bytes
  // look like a lead and a continuation byte. The row passed with it is valid, so the error must
  // come from the second half of the tag pair.
  stats.tag_bigrams = {{{"NN", "\xC0\x80"}, 1}};
  auto bad_stats = write_dictionary_image(std::vector<Entry>{{"ka", "x", 1, "km"}}, stats);
  ASSERT_FALSE(bad_stats);
  EXPECT_EQ(bad_stats.error().message(), message);
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
