/*
 * Checks how a composer table cuts roman input into chunks, and runs most cases against two forms
 * of the table: one built from entries in memory and one read from a binary image. A parameterized
 * test first calls build, which fills both forms from the same entries, and then asks table() for
 * the form under test. The image bytes are written here from the in-memory nodes, so both forms
 * share node ids and have to give equal answers. Two plain tests at the end cover the merging of
 * equal keys and the errors raised by a damaged image.
 */
#include "vanterol/core/composer/composer_table.h"

#include <gtest/gtest.h>

#include "vanterol/support/bytes.h"
#include "vanterol/support/invariant.h"

namespace vanterol_core::composer {
namespace {

using roman_lookup::DictionaryImageView;
using roman_lookup::Entry;

// The default of 50000 lies above the 10000 under which a two-letter word counts as weak, so a
// test gets a weak word by passing a low number.
Entry entry(std::string roman, std::uint32_t frequency = 50000) {
  return Entry{std::move(roman), "x", frequency, "km"};
}

// The image form of an in-memory trie: the same node numbering, 16-byte node
// records and 8-byte edges sorted by code point.
struct ImageTrie {
  // The sections in view() point into these vectors, so change them before a view is taken, or
  // once the tables made from it are no longer used.
  std::vector<std::uint8_t> nodes, edges;
  DictionaryImageView view() const {
    DictionaryImageView::Sections sections{};
    // The array index is the section id less one. The sections not set here stay empty.
    sections[roman_lookup::image_section::kComposerNodes - 1] = {nodes.data(), nodes.size()};
    sections[roman_lookup::image_section::kComposerEdges - 1] = {edges.data(), edges.size()};
    return DictionaryImageView(sections);
  }
};

void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // The old size marks where the new value goes; the address itself is formed after the resize,
  // because growing the vector may move its bytes.
  const std::size_t at = out.size();
  out.resize(at + 4);
  vanterol_support::store_u32le(out.data() + at, v);
}

// Writes the nodes in id order. For the single key "ab", node 0 gets first edge 0 and count 1,
// node 1 gets first edge 1 and count 1, and node 2 gets 0 and 0 with the terminal flag set. Edges
// keep the order in which children iterates, so they are sorted by code point only as long as that
// container is.
ImageTrie to_image(const ComposerTable& owned) {
  ImageTrie t;
  std::uint32_t edge = 0;
  for (const auto& node : owned.nodes) {
    // At this point edge counts the edges of the earlier nodes, which is the index where this
    // node's run begins. A leaf has no run and stores 0.
    put(t.nodes, node.children.empty() ? 0 : edge);
    put(t.nodes, static_cast<std::uint32_t>(node.children.size()));
    put(t.nodes, node.terminal ? 1 : 0);
    put(t.nodes, node.max_frequency);
    for (const auto& [c, child] : node.children) {
      put(t.edges, static_cast<std::uint32_t>(c));
      put(t.edges, static_cast<std::uint32_t>(child));
      ++edge;
    }
  }
  return t;
}

std::vector<std::string> texts(const std::vector<ComposerChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c.text);
  return out;
}

class ComposerModes : public ::testing::TestWithParam<bool> {
 protected:
  void build(std::vector<Entry> entries) {
    // The order matters: the image is written from the finished owned table, and the image table
    // is made from the member image_, whose bytes live as long as the fixture. A second call
    // replaces all three.
    owned_ = ComposerTable::from_entries(entries);
    image_ = to_image(owned_);
    image_table_ = ComposerTable::from_image(image_.view());
  }
  const ComposerTable& table() const { return GetParam() ? image_table_ : owned_; }

  ComposerTable owned_;
  ImageTrie image_;
  ComposerTable image_table_;
};

// Input without a word is not complete, even when it is empty. Spaces come back whole in rest.
TEST_P(ComposerModes, EmptyAndSpacesOnly) {
  build({entry("ab")});
  const auto empty = table().analyze("");
  EXPECT_TRUE(empty.chunks.empty());
  EXPECT_FALSE(empty.complete);
  const auto spaces = table().analyze("   ");
  EXPECT_TRUE(spaces.chunks.empty());
  EXPECT_EQ(spaces.rest, "   ");
  EXPECT_FALSE(spaces.complete);
}

// The separator sits at index 3, so the second piece covers 4 to 9 as one chunk, although the trie
// has "de" and no key for "fgh".
TEST_P(ComposerModes, PiecesIgnoreTheTrie) {
  build({entry("abc"), entry("de")});
  for (const char* input : {"abc,defgh", "abc defgh", "ABC DEFGH"}) {
    const auto a = table().analyze(input);
    ASSERT_EQ(a.chunks.size(), 2u) << input;
    EXPECT_EQ(a.chunks[1].start, 4u);
    EXPECT_EQ(a.chunks[1].end, 9u);
    EXPECT_EQ(a.chunks[1].kind, ComposerChunk::kPiece);
    ASSERT_EQ(a.chunk_paths.size(), 1u);
    EXPECT_EQ(a.chunk_paths[0], a.chunks);
    EXPECT_TRUE(a.complete);
  }
  const auto three = table().analyze("a bb ccccc");
  EXPECT_EQ(three.chunk_paths, (std::vector<std::vector<ComposerChunk>>{three.chunks}))
      << "three pieces, one of them short: still one path of the same pieces";
}

// A single word needs no chunk paths. The trailing space is left in rest, and that alone makes the
// analysis incomplete while the word is still reported.
TEST_P(ComposerModes, OneKeyAndTrailingSpace) {
  build({entry("khnhom")});
  const auto a = table().analyze("khnhom");
  ASSERT_EQ(a.chunks.size(), 1u);
  EXPECT_EQ(a.chunks[0].kind, ComposerChunk::kWord);
  EXPECT_TRUE(a.complete);
  EXPECT_TRUE(a.chunk_paths.empty());
  const auto spaced = table().analyze("khnhom ");
  EXPECT_FALSE(spaced.complete);
  EXPECT_EQ(spaced.rest, " ");
  EXPECT_EQ(texts(spaced.chunks), (std::vector<std::string>{"khnhom"}));
}

TEST_P(ComposerModes, SegmentationTieOrder) {
  // "abcdef" as abcd+ef (4+2) or abc+def (3+3): equal words, no weak words, larger squares win.
  build({entry("abcd"), entry("ef"), entry("abc"), entry("def")});
  // The squares are 16 + 4 = 20 against 9 + 9 = 18.
  EXPECT_EQ(texts(table().analyze("abcdef").chunks), (std::vector<std::string>{"abcd", "ef"}));
  // With "ef" weak (two letters, frequency below 10000), fewer weak words beats longer words.
  build({entry("abcd", 50000), entry("ef", 10), entry("abc"), entry("def")});
  // Both cuts have two words, so the weak count decides, 0 against 1, before the squares are
  // looked at.
  EXPECT_EQ(texts(table().analyze("abcdef").chunks), (std::vector<std::string>{"abc", "def"}));
}

// The keys cover positions 0 to 4 and none starts with "x", so the rest begins there.
TEST_P(ComposerModes, LongestSegmentableBeginningAndRest) {
  build({entry("ab"), entry("cd")});
  const auto a = table().analyze("abcdxyz");
  EXPECT_EQ(texts(a.chunks), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(a.rest, "xyz");
  EXPECT_FALSE(a.complete);
}

TEST_P(ComposerModes, ShortFirstChunkGivesAHeadStretch) {
  // Chunks of 2, 1 and 5 characters under `complete`.
  build({entry("ab", 50000), entry("c", 50000), entry("defgh")});
  const auto a = table().analyze("abcdefgh");
  ASSERT_EQ(texts(a.chunks), (std::vector<std::string>{"ab", "c", "defgh"}));
  ASSERT_FALSE(a.chunk_paths.empty());
  // The chunks of 2 and 1 characters merge into one stretch from 0 to 3. It is at index 0 because
  // no path free of stretches sorts ahead of it.
  const auto& base = a.chunk_paths[0];
  ASSERT_EQ(base.size(), 2u);
  EXPECT_EQ(base[0], (ComposerChunk{"abc", 0, 3, ComposerChunk::kUnsegmented}));
  EXPECT_EQ(base[1].text, "defgh");
}

// After "d" the tail can be cut as "efghij" or as "efg" and "hij". Taking "ghij" right after "d"
// would leave "ef" as a stretch of two characters, which the loop below does not accept.
TEST_P(ComposerModes, AlternativesAreCappedAndNeverShortStretches) {
  std::vector<Entry> entries = {entry("abc"), entry("d", 50000)};
  for (const char* w : {"efg", "fgh", "ghi", "hij", "ij", "j", "efghij", "ghij"}) {
    entries.push_back(entry(w));
  }
  build(entries);
  const auto a = table().analyze("abcdefghij");
  ASSERT_GE(a.chunk_paths.size(), 2u) << "the short \"d\" makes alternatives";
  EXPECT_LE(a.chunk_paths.size(), 4u);  // the base path and at most three alternatives
  for (const auto& path : a.chunk_paths) {
    for (const auto& chunk : path) {
      if (chunk.kind == ComposerChunk::kUnsegmented) {
        EXPECT_GE(chunk.length(), 3u);
      }
    }
  }
  for (std::size_t i = 0; i < a.chunk_paths.size(); ++i) {
    for (std::size_t j = i + 1; j < a.chunk_paths.size(); ++j) {
      EXPECT_NE(a.chunk_paths[i], a.chunk_paths[j]) << "no duplicate paths";
    }
  }
}

TEST_P(ComposerModes, FullSegmentationShiftsPositions) {
  build({entry("ab"), entry("cd")});
  // The second argument is added to each position: "cd" starts at 2 and is reported at 12. Input
  // that can't be covered to its end gives no value at all, whereas empty input gives a value that
  // holds no chunks.
  const auto chunks = table().full_segmentation_from_chars(U"abcd", 10);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ((*chunks)[1].start, 12u);
  EXPECT_FALSE(table().full_segmentation_from_chars(U"abx", 0));
  EXPECT_TRUE(table().full_segmentation_from_chars(U"", 0)->empty());
}

INSTANTIATE_TEST_SUITE_P(OwnedAndImage, ComposerModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Image" : "Owned"; });

TEST(ComposerTable, FromEntriesKeepsTheHighestFrequency) {
  const auto t = ComposerTable::from_entries(
      std::vector<Entry>{entry("ab", 5), entry("AB", 9), entry("ab", 7), entry("", 100)});
  // The nodes are the root, "a" and "ab". "AB" folds onto "ab", so node 2 keeps the largest of 5,
  // 9 and 7, and the empty key adds no node.
  ASSERT_EQ(t.nodes.size(), 3u);
  EXPECT_TRUE(t.nodes[2].terminal);
  EXPECT_EQ(t.nodes[2].max_frequency, 9u);
  EXPECT_FALSE(t.nodes[1].terminal);
}

// Loading stays outside the try blocks because a damaged trie is noticed while analyze walks it,
// not when the table is made.
TEST(ComposerTable, BrokenImageTrieIsAnInvariantViolation) {
  auto owned = ComposerTable::from_entries(std::vector<Entry>{entry("ab")});
  ImageTrie image = to_image(owned);
  image.edges.resize(8);  // the root's only edge stays; node 1's run is gone
  const auto table = ComposerTable::from_image(image.view());
  try {
    // The step to "a" still finds edge 0. The step to "b" needs edge 1, which starts at byte 8,
    // just past the shortened section.
    table.analyze("ab");
    FAIL() << "expected an invariant violation";
  } catch (const vanterol_support::InvariantViolation& e) {
    EXPECT_EQ(e.message(), "dictionary image composer child");
    EXPECT_EQ(e.cause(), "dictionary image section is out of bounds");
  }
  image = to_image(owned);
  // An edge holds the code point and then the child id, hence the offset of 4. The ids here run
  // from 0 to 2, so the edge itself can be followed, and the error comes when node 99 is asked
  // whether it is terminal.
  vanterol_support::store_u32le(image.edges.data() + 4, 99);  // child id past the nodes
  const auto dangling = ComposerTable::from_image(image.view());
  try {
    dangling.analyze("a");
    FAIL() << "expected an invariant violation";
  } catch (const vanterol_support::InvariantViolation& e) {
    EXPECT_EQ(e.message(), "dictionary image composer terminal");
    EXPECT_EQ(e.cause(), "dictionary image composer node id out of range");
  }
}

}  // namespace
}  // namespace vanterol_core::composer
