/*
 * Exercises verify_dictionary_image, which goes through an image's header, directory and contents
 * and says what is wrong and, for most faults, in which section, entry, node or string.
 * small_image supplies a consistent two-entry image; the content cases edit it in the TestImage
 * builder, while the header cases patch the finished bytes. Each case starts from an undamaged
 * image and compares the complete message, so the numbering inside the messages is fixed as well.
 * Changing small_image shifts the word positions, string ids and node numbers that the cases rely
 * on.
 */
#include "vanterol/core/roman_lookup/dict/dictionary_image_verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "roman_lookup/dict/image_test_support.h"

namespace vanterol_core::roman_lookup {
namespace {

using testing::bytes_of;
using testing::TestImage;
namespace sec = image_section;

constexpr std::uint32_t kNone = kMissingString;

// Two entries, "Ka" -> "ក" (5) and "kha" -> "ខ" (3), with every section filled
// the way a consistent image holds them.
TestImage small_image() {
  TestImage t;
  // Repeated texts reuse their id. This function adds eleven different strings, ids 0 to 10, which
  // is why the first string a case adds appears as number 11 in the messages.
  const auto ka_t = t.id("\u1780"), kha_t = t.id("\u1781");
  const auto Ka = t.id("Ka"), kha = t.id("kha"), ka = t.id("ka"), km = t.id("km");
  const auto nn = t.id("NN"), skk = t.id("sk:k");
  // An entry is seven words. The first must not hold kNone, while the last two may, as the second
  // entry shows; a value other than kNone there still has to be an existing string id.
  t.values(sec::kEntries, {ka_t, Ka, ka, 5, km, nn, kNone});
  t.values(sec::kEntries, {kha_t, kha, kha, 3, km, kNone, kNone});
  // A key record is the key text, the first posting and the number of postings. Keys are sorted by
  // text and not by id: "kha" was added before "ka" but has to stand after it.
  t.key(sec::kExactKeys, "ka", 0, 1).key(sec::kExactKeys, "kha", 1, 1);
  t.values(sec::kExactPostings, {0, 1});
  t.key(sec::kAliasKeys, "sk:k", 0, 2);
  t.values(sec::kAliasPostings, {0, 1});
  // The runs read 1, then 0 0, then 1. The run of "ka" names entry 0 twice, which is accepted for
  // grams, while a repeat in the alias postings is refused.
  t.key(sec::kGramKeys, "ha", 0, 1).key(sec::kGramKeys, "ka", 1, 2).key(sec::kGramKeys, "kh", 3, 1);
  t.values(sec::kGramPostings, {1, 0, 0, 1});
  // Targets within a run go by falling frequency, 5 for U+1780 and 3 for U+1781. Equal ones may
  // follow each other, as in the run of "kha".
  t.key(sec::kLegacyRomanKeys, "Ka", 0, 1).key(sec::kLegacyRomanKeys, "kha", 1, 2);
  t.values(sec::kLegacyRomanPostings, {ka_t, kha_t, kha_t});
  t.key(sec::kLegacyNormalizedKeys, "ka", 0, 1).key(sec::kLegacyNormalizedKeys, "kha", 1, 1);
  t.values(sec::kLegacyNormalizedPostings, {ka_t, kha_t});
  t.key(sec::kLegacyTargetKeys, "\u1780", 0, 1).key(sec::kLegacyTargetKeys, "\u1781", 1, 1);
  t.values(sec::kLegacyTargetPostings, {ka, kha});
  t.key(sec::kLegacyPrefixKeys, "k", 0, 2).key(sec::kLegacyPrefixKeys, "ka", 2, 1);
  t.key(sec::kLegacyPrefixKeys, "kh", 3, 1).key(sec::kLegacyPrefixKeys, "kha", 4, 1);
  // The run of "k" is the first two postings, Ka before kha: shorter spellings come first, and a
  // spelling may not repeat within a run.
  t.values(sec::kLegacyPrefixPostings, {Ka, kha, Ka, kha, kha});
  t.values(sec::kLegacyTargetFrequencies, {ka_t, 5, kha_t, 3});
  // One pair of start and count per entry, in entry order: entry 0 owns alias posting 0 and entry
  // 1 owns posting 1.
  t.values(sec::kEntryAliasRefs, {0, 1, 1, 1});
  t.values(sec::kEntryAliasPostings, {skk, skk});
  t.values(sec::kWordUnigrams, {ka_t, 1, kha_t, 1});
  t.values(sec::kTagUnigrams, {nn, 4});
  t.values(sec::kTagBigrams, {nn, nn, 2});
  // Trie over "ka" and "kha": 0 -k-> 1 -a-> 2, 1 -h-> 3 -a-> 4.
  t.raw(sec::kComposerNodes).clear();
  // The section is cleared first because values appends, and node 0 must be the root. A node is
  // its first edge, its edge count, a terminal flag and a number, here the entry's frequency. Node
  // 2 has no edges but still starts at 3, where the run of node 1 ended, since runs must follow
  // one another without gaps.
  t.values(sec::kComposerNodes, {0, 1, 0, 0, 1, 2, 0, 0, 3, 0, 1, 5, 3, 1, 0, 0, 4, 0, 1, 3});
  // Pairs of code point and child node, grouped by owner in node order: edge 0 belongs to node 0,
  // edges 1 and 2 to node 1, and edge 3 to node 3.
  t.values(sec::kComposerEdges, {'k', 1, 'a', 2, 'h', 3, 'a', 4});
  return t;
}

std::string verify_message(const std::vector<std::uint8_t>& image) {
  auto r = verify_dictionary_image(bytes_of(image));
  return r ? std::string("<success>") : r.error().message();
}

TEST(DictionaryImageVerify, AcceptsConsistentImages) {
  EXPECT_EQ(verify_message(small_image().build()), "<success>");
  EXPECT_EQ(verify_message(TestImage().build()), "<success>");
  // Repeats in gram postings and any order of target postings are allowed.
  auto t = small_image();
  t.set(sec::kLegacyTargetPostings, 0, t.id("kha")).set(sec::kLegacyTargetPostings, 1, t.id("ka"));
  EXPECT_EQ(verify_message(t.build()), "<success>");
}

struct ImageCase {
  const char* what;
  // Edits address a section by 32-bit word: word 7 + 4 of the entries is word 4 of entry 1, and
  // word 8 + 2 of the composer nodes is the terminal flag of node 2.
  std::function<void(TestImage&)> edit;
  std::string message;
};

// Many cases go just one step past a limit of small_image: entry id 2 with two entries, child 5
// with five nodes, an alias run of 3 over two postings. The wrapping run starts at 0xFFFFFFFF with
// count 1, which is 0 in 32 bits. The roman case turns the run of "kha" into U+1781, U+1780,
// putting frequency 3 before 5.
TEST(DictionaryImageVerify, ReportsBrokenContent) {
  const std::string section = "dictionary image section ";
  const std::string node = "dictionary image composer node ";
  const std::vector<ImageCase> cases = {
      {"partial entries", [](TestImage& t) { t.values(sec::kEntries, {0}); },
       "dictionary image entries section has partial record"},
      {"invalid UTF-8 in an unused string", [](TestImage& t) { t.id("\xFF"); },
       "dictionary image contains invalid UTF-8 (string 11)"},
      {"string past the bytes", [](TestImage& t) { t.override_ref(t.id("x"), 1, 100); },
       "dictionary image section is out of bounds (string 11)"},
      {"entry target is the sentinel", [](TestImage& t) { t.set(sec::kEntries, 0, kNone); },
       "dictionary image entry 0 uses the missing-string sentinel"},
      {"entry language out of range", [](TestImage& t) { t.set(sec::kEntries, 7 + 4, 99); },
       "dictionary image entry 1 has string id out of range"},
      {"entry tag out of range", [](TestImage& t) { t.set(sec::kEntries, 6, 99); },
       "dictionary image entry 0 has string id out of range"},
      {"target frequencies out of order",
       [](TestImage& t) {
         // Words 0 and 2 are the string ids of the two records, so the texts change places while
         // the frequencies stay.
         t.set(sec::kLegacyTargetFrequencies, 0, t.id("\u1781"))
             .set(sec::kLegacyTargetFrequencies, 2, t.id("\u1780"));
       },
       section + "18 is not sorted and unique"},
      {"word unigram twice", [](TestImage& t) { t.set(sec::kWordUnigrams, 2, t.id("\u1780")); },
       section + "21 is not sorted and unique"},
      {"corpus word unigram is the sentinel",
       [](TestImage& t) {
         t.values(sec::kCorpusWordUnigrams, {kNone, 1});
       },
       section + "23 uses the missing-string sentinel"},
      {"tag bigrams out of order",
       [](TestImage& t) {
         // The new record follows NN NN. The first words are equal, so AB against NN in the second
         // decides, and the order falls.
         t.values(sec::kTagBigrams, {t.id("NN"), t.id("AB"), 1});
       },
       section + "27 is not sorted and unique"},
      {"exact keys out of order",
       [](TestImage& t) {
         // Key records are three words long, so words 0 and 3 are the two key ids; the runs behind
         // them stay valid.
         t.set(sec::kExactKeys, 0, t.id("kha")).set(sec::kExactKeys, 3, t.id("ka"));
       },
       section + "4 keys are not sorted and unique"},
      {"roman key twice", [](TestImage& t) { t.set(sec::kLegacyRomanKeys, 3, t.id("Ka")); },
       section + "10 keys are not sorted and unique"},
      {"key is the sentinel", [](TestImage& t) { t.set(sec::kGramKeys, 0, kNone); },
       section + "8 uses the missing-string sentinel"},
      {"alias postings past the section", [](TestImage& t) { t.set(sec::kAliasKeys, 2, 3); },
       section + "6 postings run is out of bounds"},
      {"postings run wraps in 32 bits",
       [](TestImage& t) { t.set(sec::kExactKeys, 1, 0xFFFFFFFFu).set(sec::kExactKeys, 2, 1); },
       section + "4 postings run is out of bounds"},
      {"exact posting entry out of range", [](TestImage& t) { t.set(sec::kExactPostings, 1, 2); },
       section + "5 has entry id out of range"},
      {"alias postings descending",
       [](TestImage& t) { t.set(sec::kAliasPostings, 0, 1).set(sec::kAliasPostings, 1, 0); },
       section + "7 postings are out of order"},
      {"alias posting repeated", [](TestImage& t) { t.set(sec::kAliasPostings, 1, 0); },
       section + "7 postings are out of order"},
      {"gram postings descending", [](TestImage& t) { t.set(sec::kGramPostings, 1, 1); },
       section + "9 postings are out of order"},
      {"roman targets not by frequency",
       [](TestImage& t) { t.set(sec::kLegacyRomanPostings, 2, t.id("\u1780")); },
       section + "11 postings are out of order"},
      {"normalized target posting out of range",
       [](TestImage& t) { t.set(sec::kLegacyNormalizedPostings, 0, 50); },
       section + "13 has string id out of range"},
      {"prefix spellings not shorter first",
       [](TestImage& t) {
         t.set(sec::kLegacyPrefixPostings, 0, t.id("kha"))
             .set(sec::kLegacyPrefixPostings, 1, t.id("Ka"));
       },
       section + "17 postings are out of order"},
      {"prefix spelling twice",
       [](TestImage& t) { t.set(sec::kLegacyPrefixPostings, 1, t.id("Ka")); },
       section + "17 postings are out of order"},
      {"alias refs short of the entries",
       [](TestImage& t) { t.raw(sec::kEntryAliasRefs).resize(8); },
       section + "19 does not hold one record per entry"},
      {"alias refs past the postings", [](TestImage& t) { t.set(sec::kEntryAliasRefs, 3, 2); },
       section + "19 run is out of bounds"},
      {"alias posting is the sentinel",
       [](TestImage& t) { t.set(sec::kEntryAliasPostings, 1, kNone); },
       section + "20 uses the missing-string sentinel"},
      {"terminal flag 2", [](TestImage& t) { t.set(sec::kComposerNodes, 8 + 2, 2); },
       node + "2 has terminal flag other than 0 or 1"},
      {"edges out of order",
       [](TestImage& t) {
         // Exchanges the h and a edges of node 1 together with their children. The trie still
         // spells the same words, and just the order of the code points, 0x68 before 0x61, is
         // wrong.
         t.set(sec::kComposerEdges, 2, 'h').set(sec::kComposerEdges, 3, 3);
         t.set(sec::kComposerEdges, 4, 'a').set(sec::kComposerEdges, 5, 2);
       },
       node + "1 edges are not sorted by code point"},
      {"edge character twice", [](TestImage& t) { t.set(sec::kComposerEdges, 4, 'a'); },
       node + "1 edges are not sorted by code point"},
      {"edge is a surrogate", [](TestImage& t) { t.set(sec::kComposerEdges, 0, 0xD800); },
       node + "0 has an edge that is not a Unicode scalar"},
      {"child past the nodes", [](TestImage& t) { t.set(sec::kComposerEdges, 7, 5); },
       node + "3 has child node id out of range"},
      {"child back to the root", [](TestImage& t) { t.set(sec::kComposerEdges, 7, 0); },
       node + "3 has child node id out of range"},
      {"two edges to one child", [](TestImage& t) { t.set(sec::kComposerEdges, 5, 2); },
       node + "1 shares a child with another node"},
      {"edge run not in node order", [](TestImage& t) { t.set(sec::kComposerNodes, 12, 2); },
       node + "3 edge run is not contiguous"},
      {"edge run past the edges", [](TestImage& t) { t.set(sec::kComposerNodes, 13, 2); },
       node + "3 edge run is out of bounds"},
      {"edge owned by no node",
       [](TestImage& t) {
         // The node runs cover edges 0 to 3 and the last of them ends at 4, so this fifth edge is
         // left over.
         t.values(sec::kComposerEdges, {'b', 4});
       },
       "dictionary image composer edges belong to no node"},
      {"node without a parent",
       [](TestImage& t) {
         // The empty run starting at 4 fits the contiguity rule, so what remains to report is that
         // no edge leads to this node.
         t.values(sec::kComposerNodes, {4, 0, 0, 0});
       },
       node + "5 is unreachable"},
  };
  for (const ImageCase& c : cases) {
    // Built anew for each case, because an edit changes the builder and would otherwise carry over
    // into the next one.
    TestImage t = small_image();
    c.edit(t);
    EXPECT_EQ(verify_message(t.build()), c.message) << c.what;
  }
}

void put(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v) {
  vanterol_support::store_u32le(image.data() + at, v);
}

// Byte position of the directory entry for section n, counted from 1, with the id at +0, the
// offset at +4 and the length at +8. Entry 29 ends at byte 360, so the 359 bytes used below are
// one too few for the header.
std::size_t directory(std::uint32_t n) { return 12 + (n - 1) * 12; }

TEST(DictionaryImageVerify, ReportsBrokenHeaderAndLayout) {
  const auto good = small_image().build();
  struct HeaderCase {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    std::string message;
  };
  // The first three words of the image are the magic in bytes 0 to 3, the version at 4 and the
  // section count at 8.
  const std::vector<HeaderCase> cases = {
      {"shorter than the header", [](auto& b) { b.resize(359); },
       "dictionary image header is truncated"},
      {"magic", [](auto& b) { b[3] = '2'; }, "dictionary image magic is not KDI1"},
      {"version", [](auto& b) { put(b, 4, 5); }, "dictionary image version is not 6"},
      {"section count", [](auto& b) { put(b, 8, 28); },
       "dictionary image does not have 29 sections"},
      {"directory id", [](auto& b) { put(b, directory(3), 4); },
       "dictionary image directory entry 3 holds id 4"},
      {"section past the end",
       [](auto& b) { put(b, directory(29) + 8, static_cast<std::uint32_t>(b.size())); },
       "dictionary image section 29 is out of bounds"},
      {"section inside the header", [](auto& b) { put(b, directory(4) + 4, 100); },
       "dictionary image section 4 overlaps the header"},
      {"a section reaching past the one it begins in",
       [](auto& b) {
         const std::uint32_t third = vanterol_support::load_u32le(b.data() + directory(3) + 4);
         const std::uint32_t length = vanterol_support::load_u32le(b.data() + directory(3) + 8);
         // Section 4 now begins four bytes before the end of section 3. Being 24 bytes long it
         // runs 20 bytes past that end, and such a crossing is refused, unlike the exact sharing
         // accepted at the end of this test.
         put(b, directory(4) + 4, third + length - 4);
       },
       "dictionary image sections 3 and 4 overlap"},
      {"bytes after the last section", [](auto& b) { b.push_back(0); },
       "dictionary image has trailing bytes"},
  };
  for (const HeaderCase& c : cases) {
    auto image = good;
    c.edit(image);
    EXPECT_EQ(verify_message(image), c.message) << c.what;
  }
  // Empty sections may sit anywhere, and sections may lie in any order.
  auto moved = good;
  // Section 22 has no records in small_image, so even an offset inside the header is accepted.
  // Section 4, which has records, is refused above at offset 100.
  put(moved, directory(22) + 4, 0);
  // Bytes 4 to 11 of an entry are its offset and length, so the ids stay right. Sections 5 and 7
  // both hold the values 0 and 1; after the exchange their contents are unchanged and just their
  // places in the image differ.
  for (std::size_t k = 4; k < 12; ++k) std::swap(moved[directory(5) + k], moved[directory(7) + k]);
  EXPECT_EQ(verify_message(moved), "<success>");
  // A table may lie on the bytes of another, each checked by its own rules.
  auto shared = good;
  // This works because sections 4 and 12 hold equal records, "ka" with start 0 and count 1 and
  // "kha" with start 1 and count 1, and these runs fit the postings of either table.
  for (std::size_t k = 4; k < 12; ++k) shared[directory(12) + k] = shared[directory(4) + k];
  EXPECT_EQ(verify_message(shared), "<success>");
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
