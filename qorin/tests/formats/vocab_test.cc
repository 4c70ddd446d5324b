/*
 * Checks the packed trie reader and its builder through the bytes they exchange. RawTrie lays out
 * the header, node table and edge table by hand, so a test can break a single field, and error_of
 * turns the outcome of Vocab::validate into a string that table rows can compare. The later tests
 * keep the validated Vocab and query it through its accessors and word lookups. The last one feeds
 * the output of build_vocab_trie through the same validation.
 */
#include "vanterol/qorin/formats/vocab.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vanterol/support/bytes.h"

namespace vanterol_qorin::formats {
namespace {

// Eight bytes when written, in this field order. A node owns the edge_count entries that start at
// first_edge, and flags 1 marks the end of a word.
struct RawNode {
  std::uint32_t first_edge = 0;
  std::uint16_t edge_count = 0;
  std::uint16_t flags = 0;
};

// A hand-written trie file; the counts default to the tables' sizes.
struct RawTrie {
  std::vector<RawNode> nodes;
  std::vector<Edge> edges;
  // A value here, even 0, goes into the header in place of the table's size, so header and tables
  // can disagree.
  std::optional<std::uint32_t> node_count;
  std::optional<std::uint32_t> edge_count;

  // Layout: 8 magic bytes, two 32-bit counts, 8 bytes per node and 5 per edge, all little-endian.
  // small_trie gives 16 + 5 * 8 + 4 * 5 = 76 bytes. Nothing is checked here, because broken tables
  // must reach validate unchanged.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out{'K', 'H', 'V', 'T', 'R', 'I', '1', 0};
    auto u32 = [&](std::uint32_t v) {
      out.resize(out.size() + 4);
      vanterol_support::store_u32le(out.data() + out.size() - 4, v);
    };
    auto u16 = [&](std::uint16_t v) {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    u32(node_count.value_or(static_cast<std::uint32_t>(nodes.size())));
    u32(edge_count.value_or(static_cast<std::uint32_t>(edges.size())));
    for (const auto& n : nodes) {
      u32(n.first_edge);
      u16(n.edge_count);
      u16(n.flags);
    }
    for (const auto& e : edges) {
      // Written field by field, so an edge takes exactly 5 bytes whatever padding the struct has
      // in memory.
      out.push_back(e.label);
      u32(e.child);
    }
    return out;
  }
};

// Also requires that an error carries no cause, so the message compared is all there is to report.
std::string error_of(std::vector<std::uint8_t> bytes) {
  auto v = Vocab::validate(std::move(bytes));
  if (v) return "<ok>";
  EXPECT_FALSE(v.error().has_cause());
  return v.error().message();
}

// Root --a--> 1 (word "a") --b--> 2 (word "ab"), root --c--> 3 (prefix only) --d--> 4 ("cd").
RawTrie small_trie() {
  // Edges lie grouped by node: entries 0 and 1 belong to the root, 2 to node 1 and 3 to node 3.
  // Leaves have count 0, so their first_edge selects nothing.
  return RawTrie{{{0, 2, 0}, {2, 1, 1}, {0, 0, 1}, {3, 1, 0}, {0, 0, 1}},
                 {{'a', 1}, {'c', 3}, {'b', 2}, {'d', 4}}};
}

TEST(VocabTest, HeaderChecksInOrder) {
  const auto good = small_trie().bytes();
  // The wrong-magic row breaks two rules to pin the order: it has no nodes either, yet the magic
  // is reported. 15 bytes is one short of the header. With both counts at 0xFFFFFFFF the needed
  // size is 16 + 13 * 0xFFFFFFFF, which does not fit in 32 bits and must still end as a mismatch.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* want;
  } cases[] = {
      {"empty", {}, "packed vocab header is truncated"},
      {"15 bytes", {good.begin(), good.begin() + 15}, "packed vocab header is truncated"},
      {"wrong magic, counts too",
       [] { auto b = RawTrie{{}, {}, 0, 0}.bytes(); b[6] = '2'; return b; }(),
       "invalid packed vocab magic"},
      {"magic without its zero",
       [&] { auto b = good; b[7] = ' '; return b; }(), "invalid packed vocab magic"},
      {"no nodes", RawTrie{}.bytes(), "packed vocab has no root node"},
      {"no nodes but edges", RawTrie{{}, {{'a', 0}}}.bytes(), "packed vocab has no root node"},
      {"one byte short", {good.begin(), good.end() - 1}, "packed vocab length mismatch"},
      {"one byte long", [&] { auto b = good; b.push_back(0); return b; }(),
       "packed vocab length mismatch"},
      {"huge counts", RawTrie{{{}}, {}, 0xFFFFFFFF, 0xFFFFFFFF}.bytes(),
       "packed vocab length mismatch"},
  };
  for (const auto& tc : cases) EXPECT_EQ(error_of(tc.bytes), tc.want) << tc.what;
}

TEST(VocabTest, NodeAndEdgeChecks) {
  // E and N in the names are the edge and node counts. A range must start inside the table or at
  // its end even when it is empty, so {5, 0, 0} fails against no edges. Flags 0x100 have a zero
  // low byte, which a check of one byte would miss.
  const struct {
    const char* what;
    RawTrie trie;
    const char* want;
  } cases[] = {
      {"root flags 2", {{{0, 0, 2}}, {}}, "packed vocab node 0 has invalid flags"},
      {"root flags 3", {{{0, 0, 3}}, {}}, "packed vocab node 0 has invalid flags"},
      {"later node flags", {{{0, 1, 1}, {0, 0, 0}, {0, 0, 0x100}}, {{'x', 1}}},
       "packed vocab node 2 has invalid flags"},
      {"range ends at E + 1", {{{0, 2, 0}, {0, 0, 0}}, {{'a', 1}}},
       "packed vocab edge range is out of bounds"},
      {"first edge past E", {{{5, 0, 0}}, {}}, "packed vocab edge range is out of bounds"},
      {"range checked before flags", {{{1, 1, 7}}, {{'a', 0}}},
       "packed vocab edge range is out of bounds"},
      {"child equals N", {{{0, 1, 0}, {0, 0, 1}}, {{'a', 2}}},
       "packed vocab edge child is out of range"},
      {"child checked before order", {{{0, 2, 0}, {0, 0, 1}}, {{'b', 1}, {'a', 2}}},
       "packed vocab edge child is out of range"},
      {"repeated label", {{{0, 2, 0}, {0, 0, 1}}, {{'a', 1}, {'a', 1}}},
       "packed vocab node edges are not sorted"},
      {"decreasing labels", {{{0, 2, 0}, {0, 0, 1}}, {{'b', 1}, {'a', 1}}},
       "packed vocab node edges are not sorted"},
      // Byte 0xFF sorts after 0x00: labels compare as unsigned ids, not as chars.
      {"high bytes sort last", {{{0, 2, 0}, {0, 0, 1}}, {{0x00, 1}, {0xFF, 1}}}, "<ok>"},
      {"high byte first", {{{0, 2, 0}, {0, 0, 1}}, {{0xFF, 1}, {0x00, 1}}},
       "packed vocab node edges are not sorted"},
      {"labels repeat across nodes", {{{0, 1, 0}, {1, 1, 0}, {0, 0, 1}}, {{'a', 1}, {'a', 2}}},
       "<ok>"},
      // Not a tree: both nodes share one run of edges, and an edge leads back to the root.
      {"shared edges and cycles", {{{0, 2, 1}, {0, 2, 0}}, {{'a', 1}, {'b', 0}}}, "<ok>"},
      {"unreachable nodes", {{{0, 0, 0}, {0, 0, 1}, {0, 0, 1}}, {{'z', 2}}}, "<ok>"},
  };
  for (const auto& tc : cases) EXPECT_EQ(error_of(tc.trie.bytes()), tc.want) << tc.what;
}

TEST(VocabTest, LoneRootHoldsNoWordOrTheEmptyWord) {
  auto none = Vocab::validate(RawTrie{{{0, 0, 0}}, {}}.bytes());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->bytes().size(), 24u);
  for (const char* w : {"", "a", "\xE1\x9E\x80"}) EXPECT_FALSE(none->is_complete_word(w)) << w;

  // Looking up "" takes no step, so the root's own flag decides the answer.
  auto empty_word = Vocab::validate(RawTrie{{{0, 0, 1}}, {}}.bytes());
  ASSERT_TRUE(empty_word);
  EXPECT_TRUE(empty_word->is_complete_word(""));
  EXPECT_FALSE(empty_word->is_complete_word("a"));
}

TEST(VocabTest, ReadsAndLookups) {
  auto v = Vocab::validate(small_trie().bytes());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->node_count(), 5u);
  EXPECT_EQ(v->edge_count(), 4u);
  EXPECT_EQ(*v->edge_range(0), (EdgeRange{0, 2}));
  EXPECT_EQ(*v->edge_range(2), (EdgeRange{0, 0}));
  EXPECT_EQ(*v->edge(3), (Edge{'d', 4}));
  EXPECT_EQ(*v->node_flags(1), 1);
  // The result has two layers: an error for a bad node, and an empty optional for a valid node
  // without that label. Label 'b' exists on node 1 but not on the root.
  EXPECT_EQ(*v->child(0, 'c'), 3u);
  EXPECT_EQ(*v->child(0, 'b'), std::nullopt);
  EXPECT_EQ(*v->child(4, 'a'), std::nullopt);

  // With 5 nodes and 4 edges, indexes 5 and 4 are the first ones past the tables.
  EXPECT_EQ(v->edge_range(5).error().message(), "packed vocab node is out of range");
  EXPECT_EQ(v->node_flags(5).error().message(), "packed vocab node is out of range");
  EXPECT_EQ(v->child(9, 'a').error().message(), "packed vocab node is out of range");
  EXPECT_EQ(v->edge(4).error().message(), "packed vocab edge is out of range");

  // "c" stops on node 3, whose flags are 0, while "cdd" runs out of edges at leaf 4.
  const struct {
    const char* word;
    bool complete;
  } words[] = {{"a", true}, {"ab", true}, {"cd", true}, {"c", false},  {"", false},
               {"abc", false}, {"b", false}, {"ca", false}, {"cdd", false}};
  for (const auto& w : words) EXPECT_EQ(v->is_complete_word(w.word), w.complete) << w.word;
}

TEST(VocabTest, WalksGraphsThatAreNotTrees) {
  // Root (a word end) and node 1 share edges: a -> 1, b -> 0.
  auto v = Vocab::validate(RawTrie{{{0, 2, 1}, {0, 2, 0}}, {{'a', 1}, {'b', 0}}}.bytes());
  ASSERT_TRUE(v);
  // "ab" goes 0, 1, 0 and ends on the flagged root; "aa" goes 0, 1, 1 and ends on the unflagged
  // node.
  EXPECT_TRUE(v->is_complete_word("ab"));
  EXPECT_TRUE(v->is_complete_word("abab"));
  EXPECT_TRUE(v->is_complete_word("aab"));
  EXPECT_FALSE(v->is_complete_word("aa"));
}

TEST(VocabTest, BuilderWritesAValidTrieOfTheWords) {
  // The list is unsorted and holds "ab" twice, so the builder has to order labels and merge
  // duplicates itself. The word with a zero byte needs its explicit length, or it would end at
  // that byte.
  const std::vector<std::string_view> words = {
      "\xE1\x9E\x80",               // ក
      "\xE1\x9E\x80\xE1\x9E\x80",   // កក
      "\xE1\x9E\x81\xE1\x9F\x92",   // a second lead byte path
      "ab", "ab", std::string_view("\xFF\x00", 2), "a",
  };
  auto bytes = build_vocab_trie(words);
  auto v = Vocab::validate(bytes);
  ASSERT_TRUE(v) << v.error().message();
  for (const auto w : words) EXPECT_TRUE(v->is_complete_word(w));
  // Apart from "b" and "abc", these are proper prefixes of stored words, some cut inside a UTF-8
  // character; they are reachable nodes but not words.
  for (std::string_view w : {"", "\xE1", "\xE1\x9E", "b", "abc", "\xFF"}) {
    EXPECT_FALSE(v->is_complete_word(w));
  }
  // A tree: one edge per node below the root.
  EXPECT_EQ(v->edge_count(), v->node_count() - 1);

  // No words still give a root, since a file without nodes does not validate.
  auto empty = Vocab::validate(build_vocab_trie({}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->node_count(), 1u);
  EXPECT_FALSE(empty->is_complete_word(""));
  const std::vector<std::string_view> only_empty = {""};
  EXPECT_TRUE(Vocab::validate(build_vocab_trie(only_empty))->is_complete_word(""));
}

}  // namespace
}  // namespace vanterol_qorin::formats
