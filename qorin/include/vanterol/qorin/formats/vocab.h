// The packed vocabulary trie ("vocab.trie"), validated once and read in place.
//
// Layout, little-endian and unpadded: a 16-byte header ("KHVTRI1\0", node
// count N, edge count E), N node records of 8 bytes (first edge u32, edge
// count u16, flags u16 with bit 0 = a word ends here), then E edge records of
// 5 bytes (label byte, child u32). Node 0 is the root. A node's edges are a
// contiguous run sorted by label; the graph need not be a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vanterol/qorin/error.h"

namespace vanterol_qorin::formats {

// A node's edge indices [first, end).
struct EdgeRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;

  friend bool operator==(const EdgeRange&, const EdgeRange&) = default;
};

struct Edge {
  std::uint8_t label = 0;  // one byte of a word's UTF-8 form
  std::uint32_t child = 0;

  friend bool operator==(const Edge&, const Edge&) = default;
};

class Vocab {
 public:
  static constexpr std::uint32_t kRoot = 0;
  static constexpr std::uint16_t kWordEnd = 1;

  // Checks the header, every node and every edge, and takes the buffer.
  static Result<Vocab> validate(std::vector<std::uint8_t> bytes);

  Result<EdgeRange> edge_range(std::uint32_t node) const;
  Result<std::uint16_t> node_flags(std::uint32_t node) const;
  Result<Edge> edge(std::uint64_t index) const;
  // The child that `label` leads to from `node`; nothing when no edge has it.
  Result<std::optional<std::uint32_t>> child(std::uint32_t node, std::uint8_t label) const;
  // True when the bytes spell a path from the root to a word end. Faults met
  // on the way answer false.
  bool is_complete_word(std::span<const std::uint8_t> word) const;
  bool is_complete_word(std::string_view word) const;

  std::uint32_t node_count() const { return node_count_; }
  std::uint32_t edge_count() const { return edge_count_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  Vocab() = default;

  std::vector<std::uint8_t> bytes_;
  std::uint64_t nodes_offset_ = 16;
  std::uint64_t edges_offset_ = 16;
  std::uint32_t node_count_ = 0;
  std::uint32_t edge_count_ = 0;
};

// Writes a "vocab.trie" holding `words` (their bytes as given; duplicates
// collapse). Nodes are numbered breadth-first, so the result is a tree whose
// edges are laid out node by node.
std::vector<std::uint8_t> build_vocab_trie(std::span<const std::string_view> words);

}  // namespace vanterol_qorin::formats
