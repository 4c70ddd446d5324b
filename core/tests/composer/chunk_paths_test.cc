// The chunk paths of an input with a short word: which words the base path
// keeps before its unsegmented tail, and the order of the paths.
#include <gtest/gtest.h>

#include "vanterol/core/composer/composer_table.h"

namespace vanterol_core::composer {
namespace {

using roman_lookup::Entry;
using Path = std::vector<ComposerChunk>;

ComposerTable trie(std::initializer_list<const char*> keys) {
  std::vector<Entry> entries;
  for (const char* key : keys) entries.push_back(Entry{key, "x", 50000, "km"});
  return ComposerTable::from_entries(entries);
}

ComposerChunk word(const char* text, std::size_t start, std::size_t end) {
  return {text, start, end, ComposerChunk::kWord};
}
ComposerChunk stretch(const char* text, std::size_t start, std::size_t end) {
  return {text, start, end, ComposerChunk::kUnsegmented};
}

TEST(ChunkPaths, TheWordBeforeTheFirstShortOneJoinsTheTail) {
  // Words of 3, 4, 1 and 4 chars: the short "h" is third, so "defg" goes
  // into the tail with it and only the first word stays a word.
  const auto a = trie({"abc", "defg", "h", "ijkl"}).analyze("abcdefghijkl");
  ASSERT_EQ(a.chunks.size(), 4u);
  EXPECT_EQ(a.chunk_paths, (std::vector<Path>{{word("abc", 0, 3), stretch("defghijkl", 3, 12)}}));
}

TEST(ChunkPaths, FewerStretchesFirstThenFewerChunksThenLargerSquares) {
  // The base path ("abc" and the tail "dxyzuvw") has a stretch; the two
  // alternatives have none and four chunks each, and the one with the larger
  // sum of squared lengths (3, 1, 2, 4) comes before the other (3, 1, 3, 3).
  const auto a = trie({"abc", "d", "xyzuvw", "xyz", "uvw", "xy", "zuvw"}).analyze("abcdxyzuvw");
  ASSERT_EQ(a.chunks.size(), 3u);
  const Path base = {word("abc", 0, 3), stretch("dxyzuvw", 3, 10)};
  const Path squares_30 = {word("abc", 0, 3), word("d", 3, 4), word("xy", 4, 6),
                           word("zuvw", 6, 10)};
  const Path squares_28 = {word("abc", 0, 3), word("d", 3, 4), word("xyz", 4, 7),
                           word("uvw", 7, 10)};
  EXPECT_EQ(a.chunk_paths, (std::vector<Path>{squares_30, squares_28, base}));
}

}  // namespace
}  // namespace vanterol_core::composer
