// Writer of "vocab.trie" files, for tools and test fixtures.
#include <cstddef>
#include <cstring>
#include <map>

#include "vanterol/qorin/formats/vocab.h"
#include "vanterol/support/bytes.h"
#include "vanterol/support/invariant.h"

namespace vanterol_qorin::formats {
namespace {

// Children are indices into the node vector, not pointers, because that vector reallocates as it
// grows.
struct BuildNode {
  std::map<std::uint8_t, std::uint32_t> children;  // sorted by byte, as the file wants
  bool word_end = false;
};

void store_u16le(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::vector<std::uint8_t> build_vocab_trie(std::span<const std::string_view> words) {
  std::vector<BuildNode> nodes(1);
  for (const std::string_view word : words) {
    std::uint32_t at = Vocab::kRoot;
    for (const char c : word) {
      // char may be signed; the cast gives labels 0 to 255, so the map sorts them in the order
      // Vocab::validate demands.
      const auto label = static_cast<std::uint8_t>(c);
      auto it = nodes[at].children.find(label);
      if (it == nodes[at].children.end()) {
        const auto next = static_cast<std::uint32_t>(nodes.size());
        nodes[at].children.emplace(label, next);
        // May move all nodes and invalidate it, so the link is stored first and the walk goes on
        // by index.
        nodes.emplace_back();
        at = next;
      } else {
        at = it->second;
      }
    }
    // A repeated word only sets the flag again; an empty word marks the root.
    nodes[at].word_end = true;
  }

  if (nodes.size() > UINT32_MAX) vanterol_support::throw_invariant("vocab trie has too many nodes");

  // Breadth-first numbering keeps each node's edges in one run.
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> number(nodes.size());
  order.reserve(nodes.size());
  order.push_back(Vocab::kRoot);
  // order grows while it is scanned, so this goes by index. For "ab" and "b" the insertion numbers
  // are root 0, a 1, ab 2, b 3; order becomes 0, 1, 3, 2, so b is written as node 2 and ab as node
  // 3.
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const auto& [label, child] : nodes[order[i]].children) {
      number[child] = static_cast<std::uint32_t>(order.size());
      order.push_back(child);
    }
  }
  const std::uint64_t edge_count = nodes.size() - 1;  // every node but the root has one parent

  std::vector<std::uint8_t> out(16 + 8 * nodes.size() + 5 * edge_count);
  std::memcpy(out.data(), "KHVTRI1", 8);  // seven letters and the terminating zero
  vanterol_support::store_u32le(out.data() + 8, static_cast<std::uint32_t>(nodes.size()));
  vanterol_support::store_u32le(out.data() + 12, static_cast<std::uint32_t>(edge_count));
  std::uint8_t* node_rec = out.data() + 16;
  std::uint8_t* edge_rec = node_rec + 8 * nodes.size();
  std::uint32_t next_edge = 0;
  for (const std::uint32_t old : order) {
    const BuildNode& n = nodes[old];
    // Edges are written in the same node order, so the running count is this node's first edge.
    // For "ab" and "b" the root gets 0 with two edges, a gets 2 with one, and both leaves get 3
    // with none.
    vanterol_support::store_u32le(node_rec, next_edge);
    // Fits in 16 bits: a node has at most 256 children, one per byte value.
    store_u16le(node_rec + 4, static_cast<std::uint16_t>(n.children.size()));
    store_u16le(node_rec + 6, n.word_end ? Vocab::kWordEnd : 0);
    node_rec += 8;
    for (const auto& [label, child] : n.children) {
      edge_rec[0] = label;
      // Links must use the breadth-first numbers, since node records are written in that order.
      vanterol_support::store_u32le(edge_rec + 1, number[child]);
      edge_rec += 5;
      ++next_edge;
    }
  }
  return out;
}

}  // namespace vanterol_qorin::formats
