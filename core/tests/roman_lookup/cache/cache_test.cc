/*
 * Tests the shared data cache on three levels: the byte format, the decoder's checks and the files
 * on disk. Out writes expected records value by value without the encoder, so encode() and
 * decode() are each held to the same golden bytes. Marks set while writing give the offsets at
 * which a later test damages a valid record. The file tests run in a temporary directory reached
 * through XDG_CACHE_HOME and HOME, and they capture standard error to check the log lines along
 * with the returned result. Cleaning is tested with file times set by hand.
 */
#include "vanterol/core/roman_lookup/cache/cache.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roman_lookup/lexicon/legacy_test_support.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image_writer.h"

namespace vanterol_core::roman_lookup::cache {
namespace {

namespace fs = std::filesystem;
namespace si = search_index;
using composer::ComposerNode;
using composer::ComposerTable;
using testing::owned_model;
using testing::row;

// ---------------------------------------------------------------------------
// Expected bytes, written value by value.

class Out {
 public:
  // Takes ints so that calls can list plain hex values or characters without casts; each one is
  // cut to its low byte.
  Out& raw(std::initializer_list<int> bytes) {
    for (int b : bytes) bytes_.push_back(static_cast<std::uint8_t>(b));
    return *this;
  }
  // Lowest byte first, whatever the machine's own byte order: le(5, 4) appends 05 00 00 00.
  Out& le(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Out& flag(int v) { return le(static_cast<std::uint64_t>(v), 1); }
  Out& u32(std::uint32_t v) { return le(v, 4); }
  Out& u64(std::uint64_t v) { return le(v, 8); }
  // The bits of the double go out unchanged: 1.5 is 0x3FF8000000000000 and is written as six zero
  // bytes, then F8 3F.
  Out& f64(double v) { return le(std::bit_cast<std::uint64_t>(v), 8); }
  // The length is an 8-byte count of bytes, not characters. U+1780 is one character but gets the
  // length 3, and so takes 11 bytes in all.
  Out& text(std::string_view s) {
    u64(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Out& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  // Names the offset of what comes next.
  Out& mark(const std::string& name) {
    // A name used twice keeps the later offset, so two places that both need finding must have
    // different names.
    marks_[name] = bytes_.size();
    return *this;
  }
  Out& append(const Out& other) {
    // Shifts the other writer's marks by what is already here, which has to happen before its
    // bytes are added and change the size. The mark "first_tag", for example, starts as an offset
    // inside one ranked entry and ends as an offset inside the whole record.
    for (const auto& [name, at] : other.marks_) marks_[name] = bytes_.size() + at;
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
  }
  // An unknown name throws std::out_of_range, so a misspelt mark stops the test instead of
  // pointing at offset 0.
  std::size_t at(const std::string& name) const { return marks_.at(name); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::map<std::string, std::size_t> marks_;
};

// The record's top-level fields, in file order.
enum Field {
  // record() counts through these values from 0, so their order here is the order of the bytes,
  // and kFieldCount has to stay last.
  kEntries,
  kRomanTargets,
  kNormalizedTargets,
  kTargetRomans,
  kTargetFrequency,
  kNormalizedByRoman,
  kPrefixRomans,
  kSearchIndex,
  kRanked,
  kNextWord,
  kMaxContextChars,
  kComposer,
  kFieldCount
};

// 45 bytes: the variant number 0 in 4, the gram sizes 2 and 3 in 8 each, the flag in 1, and three
// zero counts for roman_by_key, postings and documents.
Out empty_ngram() { return Out().u32(0).u64(2).u64(3).flag(1).zeros(24); }

// A whole record: every field empty (the n-gram index with its default
// sizes) unless given.
Out record(const std::map<Field, Out>& fields = {}) {
  Out out;
  for (int f = 0; f < kFieldCount; ++f) {
    const auto it = fields.find(static_cast<Field>(f));
    if (it != fields.end()) {
      out.append(it->second);
    } else if (f == kSearchIndex) {
      out.append(empty_ngram());
    } else {
      // An empty list or map is just its 8-byte zero count. The ranked lexicon consists of 11 such
      // counts, hence 88, and the next-word statistics of 3, hence 24. The context length is a
      // plain 8-byte number, so it needs no case of its own.
      out.zeros(f == kRanked ? 88 : f == kNextWord ? 24 : 8);
    }
  }
  return out;
}

// These are the bytes of the entry that golden_ngram_record() builds as e. Its two optional texts
// show both forms: a lone 0 byte when absent, and a 1 followed by the text when present.
Out ranked_entry_bytes() {
  return Out()
      .text("ក")
      .text("Km")
      .text("km")
      .u64(1)
      .text("kom")
      .u32(5)
      .text("km")
      .mark("first_tag")
      .raw({0x00})  // absent optional text
      .flag(1)
      .text("n");
}

// One value in every field, each map with one entry so its order is fixed.
Out golden_ngram_bytes() {
  // Each f[...] chain writes into the map's own Out, because operator[] creates an empty one and
  // the writers return it by reference. The places that DamagedBytesFail overwrites carry marks.
  std::map<Field, Out> f;
  f[kEntries]
      .mark("entries.count")
      .u64(1)
      .mark("roman")
      .raw({0x02, 0, 0, 0, 0, 0, 0, 0, 0x6B, 0x6D})  // "km"
      .text("ក")
      .u32(5)
      .text("km");
  f[kRomanTargets].u64(1).text("km").u64(1).text("ក");
  f[kTargetRomans].u64(1).text("ក").u64(1).text("km");
  f[kTargetFrequency].u64(1).text("ក").u32(5);
  f[kNormalizedByRoman].u64(1).text("Km").text("km");
  // The posting of "-k" is the pair 0 and 1, whose first number is a document index. It is valid
  // because the list for gram size 2 holds one document, the pair 1.5 and "km".
  f[kSearchIndex]
      .mark("variant")
      .raw({0x00, 0x00, 0x00, 0x00})
      .u64(2)
      .u64(3)
      .mark("ngram.flag")
      .flag(1)
      .u64(1).text("km").text("Km")
      .mark("postings.count")
      .u64(1).text("-k").u64(1).u64(0).u64(1)
      .u64(1).u64(2).u64(1).f64(1.5).text("km");
  // The id 0 listed under exact_keys and gram_keys refers to the one entry written first. An id of
  // 1 would already be past the end, and decode() would refuse the record.
  f[kRanked]
      .u64(1)
      .append(ranked_entry_bytes())
      .mark("exact.count")
      .u64(1).text("km").u64(1).u64(0)  // exact_keys
      .u64(0)                           // alias_keys
      .u64(1).text("km").u64(1).u64(0)  // gram_keys
      .u64(1).text("ក").u32(3)          // word_unigrams
      .u64(1).text("ក").text("ខ").u32(2)  // word_bigrams
      .zeros(8 * 4)                     // corpus word, bigram, surface; tag unigrams
      .u64(1).text("n").text("v").u32(1);  // tag_bigrams
  f[kNextWord]
      .u64(1).text("ក").u32(4)
      .u64(1).text("ក").u64(1).text("ខ").u32(4)
      .u64(1).text("ក").u32(4);
  f[kMaxContextChars].u64(1);
  // Two nodes: the root, whose child under U+1780 is at index 1, and a terminal leaf with the
  // number 5. A trie character is stored as bare UTF-8 with no length in front, so a reader has to
  // take its width from the lead byte.
  f[kComposer]
      .u64(2)
      .mark("children.count")
      .u64(1)
      .mark("char")
      .raw({0xE1, 0x9E, 0x80})  // U+1780
      .u64(1)
      .mark("terminal")
      .flag(0)
      .u32(0)
      .u64(0).flag(1).u32(5);
  return record(f);
}

// The record golden_ngram_bytes() describes.
CachedSharedData golden_ngram_record() {
  // Members not set here rely on their defaults, and golden_ngram_bytes() spells those out, such
  // as gram sizes 2 and 3 and use_similarity 1. Changing a default therefore breaks the golden
  // tests even if the encoder stays as it is.
  CachedSharedData r;
  LegacyData& d = r.data;
  d.entries = {row("km", "ក", 5, "km")};
  d.roman_targets = {{"km", {"ក"}}};
  d.target_romans = {{"ក", {"km"}}};
  d.target_frequency = {{"ក", 5}};
  d.normalized_by_roman = {{"Km", "km"}};
  si::NgramSearchIndex ngram;
  ngram.roman_by_key = {{"km", "Km"}};
  ngram.postings = {{"-k", {{0, 1}}}};
  ngram.documents = {{2, {{1.5, "km"}}}};
  d.search_index = si::SearchIndex(std::move(ngram));
  RankedLexiconEntry e{"ក", "Km", "km", {"kom"}, 5, "km", std::nullopt, "n"};
  d.ranked_lexicon.entries = {e};
  d.ranked_lexicon.exact_keys = {{"km", {0}}};
  d.ranked_lexicon.gram_keys = {{"km", {0}}};
  d.ranked_lexicon.word_unigrams = {{"ក", 3}};
  d.ranked_lexicon.word_bigrams = {{{"ក", "ខ"}, 2}};
  d.ranked_lexicon.tag_bigrams = {{{"n", "v"}, 1}};
  d.next_word_stats.context_counts = {{"ក", 4}};
  d.next_word_stats.followers = {{"ក", {{"ខ", 4}}}};
  d.next_word_stats.ranked_contexts = {{"ក", 4}};
  d.max_next_word_context_chars = 1;
  r.composer.nodes = {ComposerNode{{{U'\u1780', 1}}, false, 0}, ComposerNode{{}, true, 5}};
  return r;
}

Out golden_symspell_bytes() {
  std::map<Field, Out> f;
  // The variant number 1 selects this layout: the flag, the edit distance 2, then item_by_key,
  // deletes and items. Both item_by_key and deletes refer to items by index, here 0.
  f[kSearchIndex]
      .u32(1)
      .mark("symspell.flag")
      .flag(1)
      .u64(2)
      .u64(1).text("km").u64(0)
      .u64(1).text("k").u64(1).u64(0)
      .u64(1).text("km").text("Km");
  return record(f);
}

CachedSharedData golden_symspell_record() {
  CachedSharedData r;
  si::SymSpellIndex symspell;
  symspell.item_by_key = {{"km", 0}};
  symspell.deletes = {{"k", {0}}};
  symspell.items = {{"km", "Km"}};
  r.data.search_index = si::SearchIndex(std::move(symspell));
  return r;
}

// ---------------------------------------------------------------------------
// Record equality (the records have no operator== of their own).

void expect_same_index(const si::SearchIndex& a, const si::SearchIndex& b) {
  // Has to stop on a mismatch, since std::get below throws when the variant holds the other type.
  ASSERT_EQ(a.kind(), b.kind());
  if (a.kind() == si::SearchIndex::Ngram) {
    const auto& x = std::get<si::NgramSearchIndex>(a.variant());
    const auto& y = std::get<si::NgramSearchIndex>(b.variant());
    EXPECT_EQ(x.min_gram_size, y.min_gram_size);
    EXPECT_EQ(x.max_gram_size, y.max_gram_size);
    EXPECT_EQ(x.use_similarity, y.use_similarity);
    EXPECT_EQ(x.roman_by_key, y.roman_by_key);
    EXPECT_EQ(x.postings, y.postings);
    EXPECT_EQ(x.documents, y.documents);
  } else {
    const auto& x = std::get<si::SymSpellIndex>(a.variant());
    const auto& y = std::get<si::SymSpellIndex>(b.variant());
    EXPECT_EQ(x.use_similarity, y.use_similarity);
    EXPECT_EQ(x.max_edit_distance, y.max_edit_distance);
    EXPECT_EQ(x.item_by_key, y.item_by_key);
    EXPECT_EQ(x.deletes, y.deletes);
    // Asserted and not just expected, because the loop uses the length of the first list to index
    // both.
    ASSERT_EQ(x.items.size(), y.items.size());
    for (std::size_t i = 0; i < x.items.size(); ++i) {
      EXPECT_EQ(x.items[i].normalized_key, y.items[i].normalized_key);
      EXPECT_EQ(x.items[i].roman, y.items[i].roman);
    }
  }
}

void expect_same(const CachedSharedData& got, const LegacyData& d, const ComposerTable& c) {
  const LegacyData& g = got.data;
  EXPECT_EQ(g.entries, d.entries);
  EXPECT_EQ(g.roman_targets, d.roman_targets);
  EXPECT_EQ(g.normalized_targets, d.normalized_targets);
  EXPECT_EQ(g.target_romans, d.target_romans);
  EXPECT_EQ(g.target_frequency, d.target_frequency);
  EXPECT_EQ(g.normalized_by_roman, d.normalized_by_roman);
  EXPECT_EQ(g.prefix_romans, d.prefix_romans);
  expect_same_index(g.search_index, d.search_index);
  EXPECT_EQ(g.ranked_lexicon, d.ranked_lexicon);
  EXPECT_EQ(g.next_word_stats, d.next_word_stats);
  EXPECT_EQ(g.max_next_word_context_chars, d.max_next_word_context_chars);
  // A decoded record owns its data, so neither the model nor the trie may refer to a dictionary
  // image. encode() refuses parts that do.
  EXPECT_FALSE(g.dictionary_image.has_value());
  EXPECT_EQ(got.composer.nodes, c.nodes);
  EXPECT_FALSE(got.composer.dictionary_image.has_value());
}

std::vector<std::uint8_t> encoded(const CachedSharedData& r) {
  auto bytes = encode(r.data, r.composer);
  // error() is evaluated just on failure, because the streamed part of a passing EXPECT_TRUE is
  // not run. After a failure the empty vector below lets the caller go on to its own checks.
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A small owned-mode model with every table filled, and its trie.
CachedSharedData sample_parts() {
  CorpusStats corpus;
  corpus.word_unigrams = {{"ក", 7}, {"ខ", 3}};
  corpus.word_bigrams = {{{"ក", "ខ"}, 2}};
  corpus.surface_unigrams = {{"ការ", 4}};
  corpus.tag_unigrams = {{"n", 9}};
  corpus.tag_bigrams = {{{"n", "v"}, 1}};
  corpus.dominant_tags = {{"ក", {"n", 5}}};
  NextWordStats next;
  next.context_counts = {{"ក", 2}};
  next.followers = {{"ក", {{"ខ", 2}}}};
  next.ranked_contexts = {{"ក", 2}};
  // "Kar" and "ka-r" lead to the same target, and "chh" has an empty last text, so the round trip
  // meets a shared target and a text of length 0.
  std::vector<Entry> rows = {row("ka", "ក", 20), row("kha", "ខ", 10), row("Kar", "ការ", 7),
                             row("ka-r", "ការ", 3), row("chh", "ឆ", 1, "")};
  CachedSharedData parts;
  // The trie has to be built first, since the next statement moves the rows away.
  parts.composer = ComposerTable::from_entries(rows);
  parts.data = owned_model(std::move(rows), std::move(corpus), std::move(next));
  return parts;
}

// ---------------------------------------------------------------------------
// Encoding

TEST(CacheEncodingTest, EmptyRecordsHaveTheirFixedLayout) {
  CachedSharedData ngram;
  const auto ngram_bytes = encoded(ngram);
  // 229 is nine 8-byte fields, 72, plus 45 for the empty n-gram index, 88 for the ranked lexicon
  // and 24 for the next-word statistics.
  EXPECT_EQ(ngram_bytes.size(), 229u);
  EXPECT_EQ(ngram_bytes, record().bytes());

  CachedSharedData symspell;
  symspell.data.search_index = si::SearchIndex(si::SymSpellIndex{});
  const auto symspell_bytes = encoded(symspell);
  // The empty symmetric-delete index takes 37 bytes in place of 45: 4 for the variant, 1 for the
  // flag, 8 for the distance and 24 for three counts. That makes 229 - 8 = 221.
  EXPECT_EQ(symspell_bytes.size(), 221u);
  EXPECT_EQ(symspell_bytes,
            record({{kSearchIndex, Out().u32(1).flag(1).u64(2).zeros(24)}}).bytes());
}

// A round trip alone would still pass if encoder and decoder changed in step, although files saved
// before the change could then no longer be read under the same key. Fixed bytes catch that.
TEST(CacheEncodingTest, GoldenBytes) {
  EXPECT_EQ(encoded(golden_ngram_record()), golden_ngram_bytes().bytes());
  EXPECT_EQ(encoded(golden_symspell_record()), golden_symspell_bytes().bytes());
}

TEST(CacheEncodingTest, RefusesWhatTheFormatCannotCarry) {
  const std::vector<Entry> rows = {row("ka", "ក", 20)};
  const auto image_bytes = write_dictionary_image(rows, CorpusStats{});
  ASSERT_TRUE(image_bytes.has_value());
  const auto image = DictionaryImageView::from_image(*image_bytes);
  ASSERT_TRUE(image.has_value());

  struct Case {
    const char* name;
    CachedSharedData parts;
  };
  // Each case begins as an empty record, which the first encoding test shows to be accepted, and
  // then gets one property the format cannot hold. A refusal can thus be put down to that
  // property.
  std::vector<Case> cases;
  cases.push_back({"image-mode model", {}});
  cases.back().parts.data = testing::image_model(rows, *image);
  cases.push_back({"image-backed trie", {}});
  cases.back().parts.composer = ComposerTable::from_image(*image);
  cases.push_back({"text not UTF-8", {}});
  cases.back().parts.data.entries = {row("k\xFF", "ក")};
  cases.push_back({"flag value 2", {}});
  si::SymSpellIndex bad_flag;
  // The member can hold more than 0 and 1. Since decode() rejects a flag byte of 2, encode() has
  // to refuse the value instead of writing a record that cannot be loaded again.
  bad_flag.use_similarity = 2;
  cases.back().parts.data.search_index = si::SearchIndex(std::move(bad_flag));
  cases.push_back({"surrogate trie character", {}});
  // U+D800 is half of a UTF-16 pair and has no valid UTF-8 form, so it cannot be written as a trie
  // character.
  cases.back().parts.composer.nodes = {ComposerNode{{{char32_t{0xD800}, 0}}, false, 0}};

  for (const Case& c : cases) {
    EXPECT_FALSE(encode(c.parts.data, c.parts.composer).has_value()) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Decoding

TEST(CacheDecodingTest, SaveThenLoadGivesAnEqualRecord) {
  CachedSharedData ngram = sample_parts();
  // These two checks hold the sample to its purpose. With the other kind of index, or without gram
  // keys, the round trip would still pass but would leave parts of the format untried.
  ASSERT_EQ(ngram.data.search_index.kind(), si::SearchIndex::Ngram);
  ASSERT_FALSE(ngram.data.ranked_lexicon.gram_keys.empty());

  CachedSharedData symspell = sample_parts();
  std::vector<std::string> romans;
  for (const Entry& e : symspell.data.entries) romans.push_back(e.roman);
  symspell.data.search_index = si::SearchIndex(si::SymSpellIndex::build(
      std::vector<std::string_view>(romans.begin(), romans.end()), 1));

  for (const CachedSharedData* parts : {&ngram, &symspell}) {
    const auto bytes = encoded(*parts);
    const auto back = decode(bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    expect_same(*back, parts->data, parts->composer);
    // The loaded model answers like the one saved.
    EXPECT_EQ(back->data.suggest_with_limit("ka", {}, 5),
              parts->data.suggest_with_limit("ka", {}, 5));
  }
}

TEST(CacheDecodingTest, GoldenBytesDecodeToTheirRecord) {
  for (const auto& [bytes, want] :
       {std::pair{golden_ngram_bytes(), golden_ngram_record()},
        std::pair{golden_symspell_bytes(), golden_symspell_record()}}) {
    const auto got = decode(bytes.bytes());
    ASSERT_TRUE(got.has_value()) << got.error();
    expect_same(*got, want.data, want.composer);
  }
}

TEST(CacheDecodingTest, EveryTruncationFailsAndExtraBytesAreIgnored) {
  const auto bytes = golden_ngram_bytes().bytes();
  // Lengths from 0 to one byte short are all tried. Even the last byte matters, because the record
  // ends in the fixed 4-byte number of the last trie node, and decode() has to read it in full.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(decode(vanterol_support::Bytes(bytes.data(), n)).has_value()) << n;
  }
  auto longer = bytes;
  longer.insert(longer.end(), {0xFF, 0x02, 0x00});
  const auto got = decode(longer);
  ASSERT_TRUE(got.has_value()) << got.error();
  const CachedSharedData want = golden_ngram_record();
  expect_same(*got, want.data, want.composer);
}

TEST(CacheDecodingTest, DamagedBytesFail) {
  struct Case {
    const char* mark;
    std::vector<std::uint8_t> bytes;  // written at the mark
    const char* error;                // part of the decoder's message
  };
  // A count this large also probes for overflow: 2 to the power 60 times 16 bytes wraps to 0 in 64
  // bits, which would look like something that fits. Lowest byte first it is seven zeros and then
  // 0x10.
  const std::uint64_t huge = std::uint64_t{1} << 60;
  std::vector<std::uint8_t> huge_le(8);
  for (int i = 0; i < 8; ++i) huge_le[i] = static_cast<std::uint8_t>(huge >> (8 * i));
  // Bytes not listed keep their golden value. Writing E1 41 at "char" leaves the old third byte in
  // place, giving E1 41 80, whose second byte cannot continue a character. For "roman" the length
  // 2 is written again, so that the text alone is damaged.
  const Case cases[] = {
      {"ngram.flag", {0x02}, "flag"},
      {"terminal", {0x02}, "flag"},
      {"first_tag", {0x02}, "optional"},
      {"variant", {0x02}, "variant"},
      {"roman", {0x02, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x6D}, "UTF-8"},
      {"char", {0x80}, "lead byte"},
      {"char", {0xFF}, "lead byte"},
      {"char", {0xED, 0xA0, 0x80}, "UTF-8"},  // a surrogate
      {"char", {0xE1, 0x41}, "UTF-8"},
      // Counts far beyond the bytes: no allocation follows them.
      {"entries.count", huge_le, "ends"},
      {"roman", huge_le, "ends"},
      {"postings.count", huge_le, "ends"},
      {"exact.count", huge_le, "ends"},
      {"children.count", huge_le, "ends"},
  };
  const Out golden = golden_ngram_bytes();
  for (const Case& c : cases) {
    auto bytes = golden.bytes();
    // Overwrites in place, so the record keeps its length and what follows the damage stays at its
    // old offset.
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(golden.at(c.mark)));
    const auto got = decode(bytes);
    ASSERT_FALSE(got.has_value()) << c.mark;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << c.mark << ": " << got.error();
  }
  const Out symspell = golden_symspell_bytes();
  auto bytes = symspell.bytes();
  bytes[symspell.at("symspell.flag")] = 2;
  EXPECT_FALSE(decode(bytes).has_value());
}

TEST(CacheDecodingTest, LaterMapEntriesWinAndOrderIsFree) {
  // target_frequency lists "a" twice; the trie's children come unsorted, one
  // character twice.
  const Out bytes = record({
      {kTargetFrequency, Out().u64(3).text("a").u32(1).text("b").u32(7).text("a").u32(2)},
      {kComposer, Out()
                      .u64(4)
                      .u64(3).raw({'z'}).u64(1).raw({'a'}).u64(2).raw({'z'}).u64(3)
                      .flag(0).u32(0)
                      .u64(0).flag(1).u32(1)
                      .u64(0).flag(1).u32(2)
                      .u64(0).flag(1).u32(3)},
  });
  const auto got = decode(bytes.bytes());
  ASSERT_TRUE(got.has_value()) << got.error();
  // Three pairs were written and two remain, because the second "a" replaces the count 1 with 2.
  EXPECT_EQ(got->data.target_frequency, (StringCountMap{{"a", 2}, {"b", 7}}));
  using Children = std::vector<std::pair<char32_t, std::uint64_t>>;
  // The children were written as z to 1, a to 2 and z to 3. They come back in character order,
  // with the later z kept.
  EXPECT_EQ(got->composer.nodes[0].children, (Children{{U'a', 2}, {U'z', 3}}));
  EXPECT_EQ(got->composer.nodes[0].child(U'z'), 3u);
}

TEST(CacheDecodingTest, IndexesPastTheirListsFail) {
  // Builds a root with one child under 'a', followed by count - 1 leaves. With two nodes the child
  // index 1 is the last valid one and 2 the first bad one.
  const auto nodes = [](int count, std::uint64_t child) {
    Out out;
    out.u64(static_cast<std::uint64_t>(count)).u64(1).raw({'a'}).u64(child).flag(0).u32(0);
    for (int i = 1; i < count; ++i) out.u64(0).flag(1).u32(1);
    return out;
  };
  // Postings of "-a" at sizes 2 and 3 whose document lists hold 2 and 1.
  const auto ngram = [](std::uint64_t doc) {
    // Document 1 exists for size 2 but not for size 3, whose list ends at index 0. Since ngram(1)
    // has to be refused, fitting one of the lists is not enough.
    return Out()
        .u32(0).u64(2).u64(3).flag(1).u64(0)
        .u64(1).text("-a").u64(1).u64(doc).u64(1)
        .u64(2)
        .u64(2).u64(2).f64(1.0).text("a").f64(1.0).text("b")
        .u64(3).u64(1).f64(1.0).text("a");
  };
  const auto symspell = [](std::uint64_t by_key, std::uint64_t deleted) {
    // There are two items, so 1 is the last good index. The list under the delete key holds 0 and
    // then the tested number, which means that checking its first element alone would miss the bad
    // one.
    return Out()
        .u32(1).flag(1).u64(2)
        .u64(1).text("a").u64(by_key)
        .u64(1).text("").u64(2).u64(0).u64(deleted)
        .u64(2).text("a").text("a").text("b").text("b");
  };
  // One ranked entry; `which` of the three key maps holds `id`.
  const auto ranked = [](int which, std::uint64_t id) {
    Out out;
    out.u64(1).append(ranked_entry_bytes());
    for (int map = 0; map < 3; ++map) {
      if (map == which) {
        // The tested id again comes second, behind a valid 0. With one entry in the lexicon, an id
        // of 1 is the first bad one.
        out.u64(1).text("k").u64(2).u64(0).u64(id);
      } else {
        out.u64(0);
      }
    }
    return out.zeros(8 * 8);
  };
  struct Case {
    const char* name;
    Field field;
    Out good;
    Out bad;
  };
  // Good and bad bytes differ in a single index, so a slip in writing the record would show up as
  // a failure of the good half. A lone root that names itself as its child, nodes(1, 0), is
  // accepted: the check is about range, not about cycles.
  const Case cases[] = {
      {"trie child", kComposer, nodes(2, 1), nodes(2, 2)},
      {"trie child of a lone root", kComposer, nodes(1, 0), nodes(1, 1)},
      {"n-gram document", kSearchIndex, ngram(0), ngram(1)},
      {"symmetric-delete item by key", kSearchIndex, symspell(1, 1), symspell(2, 1)},
      {"symmetric-delete item of a delete key", kSearchIndex, symspell(1, 1), symspell(1, 2)},
      {"ranked exact key id", kRanked, ranked(0, 0), ranked(0, 1)},
      {"ranked alias key id", kRanked, ranked(1, 0), ranked(1, 1)},
      {"ranked gram key id", kRanked, ranked(2, 0), ranked(2, 1)},
  };
  for (const Case& c : cases) {
    const auto good = decode(record({{c.field, c.good}}).bytes());
    EXPECT_TRUE(good.has_value()) << c.name << ": " << (good ? "" : good.error());
    const auto bad = decode(record({{c.field, c.bad}}).bytes());
    ASSERT_FALSE(bad.has_value()) << c.name;
    EXPECT_NE(bad.error().find("past the end"), std::string::npos) << c.name << ": " << bad.error();
  }
}

// ---------------------------------------------------------------------------
// Files

// Lines written to standard error while `f` runs (through a pipe, so that
// limits on file sizes do not touch them; the lines are short).
template <typename F>
std::vector<std::string> stderr_lines(F&& f) {
  // Text still waiting in the buffer would otherwise go into the pipe and be counted among the
  // lines of f.
  std::fflush(stderr);
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  const int saved = ::dup(2);
  ::dup2(fds[1], 2);
  ::close(fds[1]);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  char buffer[4096];
  // A pipe reports end of file once all its write ends are closed, so fds[1] has to be closed and
  // descriptor 2 pointed back before this loop, or it would wait forever. Reading starts after f
  // has returned, which means that output beyond the pipe's capacity would block inside f.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // A last line without a line end is kept too, so a log message that lacks one is still seen.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void set_env(const char* name, const char* value) {
  // A null value removes the variable, which is not the same as setting it to empty text. The path
  // test needs both.
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are remembered before they are changed, with nullopt for one that was not
    // set, so that TearDown() can unset it again instead of leaving it empty.
    for (const char* name : {"XDG_CACHE_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // mkdtemp() writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/vanterol_cache_test.XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    // Neither directory exists yet, so save() has to create what it needs. HOME is redirected as
    // well because the cache path falls back to it, and the tests must not touch the user's real
    // cache.
    set_env("XDG_CACHE_HOME", (root_ / "xdg").c_str());
    set_env("HOME", (root_ / "home").c_str());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) set_env(name.c_str(), value ? value->c_str() : nullptr);
    // With an error code remove_all() reports a failed removal here instead of throwing out of
    // TearDown().
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path cache_dir() const { return root_ / "xdg" / "vanterol"; }

  // Every file under the test's root, as paths relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), root_).string());
    }
    // Directory iteration has no fixed order, so the list is sorted to be comparable. Directories
    // were left out above, which means that an empty list does not rule out leftover empty
    // folders.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(CacheFileTest, PathComesFromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* key;
    std::optional<std::string> path;
  };
  // An empty XDG_CACHE_HOME counts as unset and leads to HOME with .cache added. Dots in a key are
  // allowed, because the key stays inside a single file name; a slash would start a new path
  // component.
  const Case cases[] = {
      {"/x", "/h", "abc", "/x/vanterol/shared_data.abc.bin"},
      {"", "/h", "abc", "/h/.cache/vanterol/shared_data.abc.bin"},
      {nullptr, "/h", "abc", "/h/.cache/vanterol/shared_data.abc.bin"},
      {"/x", nullptr, "abc", "/x/vanterol/shared_data.abc.bin"},
      {nullptr, nullptr, "abc", std::nullopt},
      {"", nullptr, "abc", std::nullopt},
      {"/x", "/h", "", "/x/vanterol/shared_data..bin"},
      {"/x", "/h", "v1.Khmer..", "/x/vanterol/shared_data.v1.Khmer...bin"},
      // Keys that would name a file elsewhere.
      {"/x", "/h", "../../etc/passwd", std::nullopt},
      {"/x", "/h", "a/b", std::nullopt},
  };
  for (const Case& c : cases) {
    set_env("XDG_CACHE_HOME", c.xdg);
    set_env("HOME", c.home);
    const auto path = cache_file_path(c.key);
    if (c.path) {
      ASSERT_TRUE(path.has_value()) << c.key;
      EXPECT_EQ(path->string(), *c.path);
    } else {
      EXPECT_FALSE(path.has_value()) << c.key;
    }
  }
  // The length is given because the text would otherwise end at the NUL and leave the valid key
  // "a".
  EXPECT_FALSE(cache_file_path(std::string("a\0b", 3)).has_value());
}

TEST_F(CacheFileTest, SaveThenLoad) {
  const CachedSharedData parts = sample_parts();
  const auto lines = stderr_lines([&] {
    EXPECT_TRUE(save("v1", parts.data, parts.composer).has_value());
    // The load reads back what the line above has written, so this order matters. A failed
    // ASSERT_TRUE in here leaves the lambda alone, and the checks after it still run.
    const auto loaded = try_load("v1");
    ASSERT_TRUE(loaded.has_value());
    expect_same(*loaded, parts.data, parts.composer);
    // Another key finds nothing, silently.
    EXPECT_FALSE(try_load("v2").has_value());
  });
  EXPECT_TRUE(lines.empty());
  // One file and nothing else: the temporary file that save() writes first has taken its final
  // name.
  EXPECT_EQ(files(), std::vector<std::string>{"xdg/vanterol/shared_data.v1.bin"});
}

TEST_F(CacheFileTest, WithoutABaseDirectoryNothingHappens) {
  set_env("XDG_CACHE_HOME", nullptr);
  set_env("HOME", nullptr);
  const CachedSharedData parts = sample_parts();
  const auto lines = stderr_lines([&] {
    // A missing base directory has an error value of its own but is not logged, unlike the
    // failures in the tests below.
    EXPECT_EQ(save("v1", parts.data, parts.composer).error(), SaveError::NoCachePath);
    EXPECT_FALSE(try_load("v1").has_value());
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(files().empty());
}

TEST_F(CacheFileTest, KeysThatLeaveTheDirectoryAreRefused) {
  const CachedSharedData parts = sample_parts();
  for (const std::string& key : {std::string("../../escaped"), std::string("a\0b", 3)}) {
    const auto lines = stderr_lines([&] {
      EXPECT_EQ(save(key, parts.data, parts.composer).error(), SaveError::InvalidKey);
      EXPECT_FALSE(try_load(key).has_value());
    });
    const std::string expected = key.find('/') != std::string::npos
                                     ? "[ibus-startup] shared_data_cache.invalid_key error=the key contains \"/\""
                                     : "[ibus-startup] shared_data_cache.invalid_key error=the key contains a NUL byte";
    // save() and try_load() each write the same line for a refused key, hence two copies.
    EXPECT_EQ(lines, std::vector<std::string>(2, expected));
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(CacheFileTest, TruncatedFileFailsOnceAndStays) {
  const CachedSharedData parts = sample_parts();
  ASSERT_TRUE(save("v1", parts.data, parts.composer).has_value());
  const fs::path path = *cache_file_path("v1");
  const auto size = fs::file_size(path);
  // One missing byte is enough to make decoding fail, as the truncation test shows. The size is
  // compared again at the end because a failed load must neither delete nor change the file.
  fs::resize_file(path, size - 1);
  const auto lines = stderr_lines([] { EXPECT_FALSE(try_load("v1").has_value()); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[ibus-startup] shared_data_cache.deserialize_failed path=" +
                                   path.string() + " error="))
      << lines[0];
  EXPECT_EQ(fs::file_size(path), size - 1);
}

// Only a regular cache file of sane size is read; anything else at the path
// is one read_failed line and absent, without blocking or exhausting memory.
TEST_F(CacheFileTest, OnlyBoundedRegularFilesAreLoaded) {
  const CachedSharedData parts = sample_parts();
  ASSERT_TRUE(save("good", parts.data, parts.composer).has_value());
  const fs::path good = *cache_file_path("good");
  const fs::path path = cache_dir() / "shared_data.v1.bin";
  // Each entry would upset a plain read in its own way: /dev/zero never ends, opening a FIFO for
  // reading waits for a writer, and the sparse file is one byte over the limit while taking up
  // almost no disk space. The link to a good file is refused although its content would decode, so
  // being a link is reason enough.
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
      {"link to a good cache file", [&] { fs::create_symlink(good, path); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"oversized sparse file",
       [&] {
         std::ofstream(path) << "";
         fs::resize_file(path, kMaxCacheFileBytes + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case. For a link this deletes the link and not its target, which the
    // last check on "good" depends on.
    fs::remove(path);
    c.arrange();
    const auto lines = stderr_lines([] { EXPECT_FALSE(try_load("v1").has_value()); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[ibus-startup] shared_data_cache.read_failed path=" +
                                     path.string() + " error="))
        << lines[0];
  }
  EXPECT_TRUE(try_load("good").has_value());
}

TEST_F(CacheFileTest, FailuresWriteOneLineEach) {
  const CachedSharedData parts = sample_parts();
  const fs::path path = cache_dir() / "shared_data.v1.bin";
  const std::string tag = "[ibus-startup] shared_data_cache.";

  // The cache path is a directory: it can be neither read nor replaced.
  fs::create_directories(path / "inside");
  // A file cannot be renamed over a directory, so save() gets through encoding and writing and
  // fails at its last step. The two lines come in the order of the two calls.
  auto lines = stderr_lines([&] {
    EXPECT_FALSE(try_load("v1").has_value());
    EXPECT_EQ(save("v1", parts.data, parts.composer).error(), SaveError::RenameFailed);
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(tag + "read_failed path=" + path.string() + " error="))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with(tag + "rename_failed path=" + path.string() + " error="))
      << lines[1];
  EXPECT_EQ(files(), std::vector<std::string>{});  // the temporary file is gone
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  fs::remove_all(path);

  // An image-mode model is refused before anything is written.
  const std::vector<Entry> rows = {row("ka", "ក", 20)};
  const auto image_bytes = write_dictionary_image(rows, CorpusStats{});
  ASSERT_TRUE(image_bytes.has_value());
  const auto image = DictionaryImageView::from_image(*image_bytes);
  ASSERT_TRUE(image.has_value());
  const LegacyData image_model = testing::image_model(rows, *image);
  lines = stderr_lines([&] {
    EXPECT_EQ(save("v1", image_model, parts.composer).error(), SaveError::SerializeFailed);
  });
  ASSERT_EQ(lines.size(), 1u);
  // Unlike the other failure lines in this test, this one names no path.
  EXPECT_TRUE(lines[0].starts_with(tag + "serialize_failed error=")) << lines[0];
  EXPECT_TRUE(files().empty());

  // The base directory is a file.
  std::ofstream(root_ / "plain") << "x";
  // A directory cannot be created below a plain file, so save() ends before it has opened
  // anything.
  set_env("XDG_CACHE_HOME", (root_ / "plain").c_str());
  lines = stderr_lines([&] {
    EXPECT_EQ(save("v1", parts.data, parts.composer).error(), SaveError::MkdirFailed);
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(tag + "mkdir_failed dir=" + (root_ / "plain" / "vanterol").string() +
                                   " error="))
      << lines[0];
}

TEST_F(CacheFileTest, FailedWriteRemovesItsTemporaryFile) {
  const CachedSharedData parts = sample_parts();
  ASSERT_TRUE(save("v1", parts.data, parts.composer).has_value());
  const fs::path path = *cache_file_path("v1");
  const auto before = fs::file_size(path);

  // Files may not grow past 16 bytes: the write stops short.
  struct sigaction ignore {};
  struct sigaction previous {};
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with an error instead, and that is the case under test. The signal has
  // to be ignored before the limit is set, and restored after the limit is lifted.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Lowers the soft limit alone. A process may raise that again up to the hard limit, whereas a
  // lowered hard limit could not be undone without privileges.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  tl::expected<void, SaveError> result;
  // The result and the lines are kept and checked after the limit is gone, because a failure
  // message going to a log file would fall under the limit as well.
  const auto lines = stderr_lines([&] { result = save("v1", parts.data, parts.composer); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(result.error(), SaveError::WriteFailed);
  ASSERT_EQ(lines.size(), 1u);
  // The clock part of the temporary name is not known here, so the line is matched in two pieces:
  // up to the process id, and from .tmp on.
  const std::string prefix = "[ibus-startup] shared_data_cache.write_failed path=" + path.string() +
                             "." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  EXPECT_NE(lines[0].find(".tmp error="), std::string::npos) << lines[0];
  // The old file is untouched and no temporary file is left.
  EXPECT_EQ(files(), std::vector<std::string>{"xdg/vanterol/shared_data.v1.bin"});
  // The old size holds because new data goes to the temporary file first and would reach this name
  // by a rename, which never came.
  EXPECT_EQ(fs::file_size(path), before);
}

TEST(CacheTemporaryPathTest, NamesThePidAndTheClock) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  const fs::path cache_path = "/c/vanterol/shared_data.k.bin";
  // The clock part is the number of nanoseconds since the epoch: 5 seconds and 7 nanoseconds give
  // 5000000007. A time before the epoch becomes 0, which keeps a minus sign out of the name.
  EXPECT_EQ(temporary_path(cache_path, 1234, system_clock::time_point(nanoseconds(5'000'000'007)))
                .string(),
            "/c/vanterol/shared_data.k.bin.1234.5000000007.tmp");
  EXPECT_EQ(temporary_path(cache_path, 1234, system_clock::time_point(nanoseconds(-1))).string(),
            "/c/vanterol/shared_data.k.bin.1234.0.tmp");
}

// Sets a file's modification time to `now` minus `age` nanoseconds.
void set_age(const fs::path& path, std::chrono::system_clock::time_point now, std::int64_t age_ns) {
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() - age_ns;
  timespec times[2];
  // Splits the total into seconds and the rest: 1'500'000'000 gives 1 and 500'000'000. A negative
  // total could give a negative tv_nsec, which utimensat() refuses, so an age must not reach back
  // before the epoch. A negative age is fine and puts the file in the future.
  times[0].tv_sec = at / 1'000'000'000;
  times[0].tv_nsec = at % 1'000'000'000;
  // The second element is the modification time; the access time is simply set to the same value.
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(CacheFileTest, CleanUpRemovesOldCacheFilesAndStaleTemporaries) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  // A fixed time makes the ages exact, which the cases at the limit need. The real clock would
  // move on between setting the times and cleaning.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    const char* name;
    std::int64_t age_ns;
    bool kept;
  };
  // An age is taken in whole seconds and has to exceed the limit. For cache files that is 604'800
  // s, seven days: 604'800.9 s counts as 604'800 and is kept, while 604'801 s is removed.
  // Temporaries follow the same rule with 86'400 s. Names matter too: a temporary needs two
  // numbers between .bin and .tmp, so x.34 or a lone 34 does not match, and .BIN is not taken for
  // .bin.
  const Case cases[] = {
      {"shared_data.a.bin", 604'800 * kSecond, true},
      {"shared_data.b.bin", 604'800 * kSecond + 900'000'000, true},
      {"shared_data.c.bin", 604'801 * kSecond, false},
      {"shared_data.bin", 604'801 * kSecond, false},
      {"shared_data-anything.bin", 604'801 * kSecond, false},
      {"shared_data.future.bin", -10 * kSecond, true},
      // Temporaries of saves that never finished go after a day.
      {"shared_data.d.bin.12.34.tmp", 86'401 * kSecond, false},
      {"shared_data.bin.12.34.tmp", 9'000'000 * kSecond, false},
      {"shared_data.f.bin.12.34.tmp", 86'400 * kSecond, true},
      {"shared_data.g.bin.x.34.tmp", 9'000'000 * kSecond, true},
      {"shared_data.h.bin.34.tmp", 9'000'000 * kSecond, true},
      {"other.bin.12.34.tmp", 9'000'000 * kSecond, true},
      {"other.bin", 9'000'000 * kSecond, true},
      {"shared_data.e.BIN", 9'000'000 * kSecond, true},
      {"shared_data.keep.bin", 9'000'000 * kSecond, true},
      {"shared_data.\xFF.bin", 9'000'000 * kSecond, true},  // not UTF-8
  };
  const fs::path dir = root_ / "dir";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    std::ofstream(dir / c.name) << "x";
    set_age(dir / c.name, now, c.age_ns);
  }
  // Compared as paths, not as texts.
  gc_old_entries_at(dir, fs::path(dir.string() + "//shared_data.keep.bin"), now);
  // shared_data.keep.bin is far past the limit and survives because it was passed as the file to
  // keep. The doubled slash in that argument makes no difference, since std::filesystem::path
  // treats it as one separator.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;

  // A directory that cannot be listed is no failure.
  gc_old_entries_at(root_ / "missing", {}, now);
}

TEST_F(CacheFileTest, SaveCleansTheDirectoryButKeepsItsOwnFile) {
  const CachedSharedData parts = sample_parts();
  ASSERT_TRUE(save("old", parts.data, parts.composer).has_value());
  ASSERT_TRUE(save("fresh", parts.data, parts.composer).has_value());
  const auto now = std::chrono::system_clock::now();
  // Two seconds past the seven days. save() reads the clock later than this test did, so the age
  // it sees can be greater but not smaller, as long as the clock is not set back.
  set_age(cache_dir() / "shared_data.old.bin", now, 604'802LL * 1'000'000'000);
  // An old file of the key being saved is replaced, not lost.
  set_age(cache_dir() / "shared_data.fresh.bin", now, 604'802LL * 1'000'000'000);
  ASSERT_TRUE(save("fresh", parts.data, parts.composer).has_value());
  // The file of the key "old" is gone because of its age, while "fresh", just as old a moment ago,
  // was rewritten by the last save() and stays.
  EXPECT_EQ(files(), std::vector<std::string>{"xdg/vanterol/shared_data.fresh.bin"});
  EXPECT_TRUE(try_load("fresh").has_value());
}

}  // namespace
}  // namespace vanterol_core::roman_lookup::cache
