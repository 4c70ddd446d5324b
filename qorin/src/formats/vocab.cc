/*
 * Checks a packed trie of byte strings and tells whether a given string is one of its words.
 * validate takes over the buffer and walks every node and edge once; lookups then start at the
 * root and take one edge per input byte. Records are decoded from the raw buffer at each access
 * instead of being unpacked into objects. The binary search over a node's edges works only because
 * validate refuses unsorted ones.
 */
#include "vanterol/qorin/formats/vocab.h"

#include <cstring>
#include <string>

#include "vanterol/support/bytes.h"

namespace vanterol_qorin::formats {
namespace {

constexpr char kMagic[8] = {'K', 'H', 'V', 'T', 'R', 'I', '1', '\0'};
// The header is the magic and two u32 counts. A node is a u32 first edge, a u16 edge count and u16
// flags; an edge is a label byte and a u32 child, without padding.
constexpr std::uint64_t kHeaderSize = 16;
constexpr std::uint64_t kNodeSize = 8;
constexpr std::uint64_t kEdgeSize = 5;

// Labels compare as the model's token ids (byte + 3), which keeps byte order.
constexpr std::uint32_t label_id(std::uint8_t label) { return std::uint32_t{label} + 3; }

}  // namespace

Result<Vocab> Vocab::validate(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return fail("packed vocab header is truncated");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return fail("invalid packed vocab magic");
  }
  Vocab v;
  v.node_count_ = vanterol_support::load_u32le(bytes.data() + 8);
  v.edge_count_ = vanterol_support::load_u32le(bytes.data() + 12);
  if (v.node_count_ == 0) return fail("packed vocab has no root node");
  // Counts are 32-bit, so this cannot overflow 64 bits.
  const std::uint64_t expected =
      kHeaderSize + kNodeSize * v.node_count_ + kEdgeSize * v.edge_count_;
  // The length must match exactly, so trailing bytes are refused too. Three nodes and two edges
  // take 16 + 24 + 10 = 50 bytes.
  if (bytes.size() != expected) return fail("packed vocab length mismatch");
  v.nodes_offset_ = kHeaderSize;
  v.edges_offset_ = kHeaderSize + kNodeSize * v.node_count_;
  // The accessors used below read bytes_, the counts and the offsets, so all of them must be set
  // before the loop.
  v.bytes_ = std::move(bytes);

  for (std::uint32_t i = 0; i < v.node_count_; ++i) {
    auto range = v.edge_range(i);
    if (!range) return tl::unexpected<Error>(std::move(range.error()));
    auto flags = v.node_flags(i);
    if (!flags) return tl::unexpected<Error>(std::move(flags.error()));
    if (*flags > kWordEnd) {
      return fail("packed vocab node " + std::to_string(i) + " has invalid flags");
    }
    std::uint32_t previous = 0;
    for (std::uint64_t j = range->first; j < range->end; ++j) {
      auto e = v.edge(j);
      if (!e) return tl::unexpected<Error>(std::move(e.error()));
      if (e->child >= v.node_count_) return fail("packed vocab edge child is out of range");
      const std::uint32_t id = label_id(e->label);
      // Strictly ascending, so duplicate labels fail as well. The first edge is exempt because
      // previous holds nothing yet.
      if (j > range->first && id <= previous) return fail("packed vocab node edges are not sorted");
      previous = id;
    }
  }
  return v;
}

Result<EdgeRange> Vocab::edge_range(std::uint32_t node) const {
  if (node >= node_count_) return fail("packed vocab node is out of range");
  const std::uint64_t at = nodes_offset_ + kNodeSize * node;
  if (at + kNodeSize > bytes_.size()) return fail("packed vocab record is truncated");
  const std::uint64_t first = vanterol_support::load_u32le(bytes_.data() + at);
  // Summed in 64 bits, so a u32 start plus a u16 count cannot wrap. The range is half-open, and a
  // leaf has first equal to end.
  const std::uint64_t end = first + vanterol_support::load_u16le(bytes_.data() + at + 4);
  if (end > edge_count_) return fail("packed vocab edge range is out of bounds");
  return EdgeRange{first, end};
}

Result<std::uint16_t> Vocab::node_flags(std::uint32_t node) const {
  if (node >= node_count_) return fail("packed vocab node is out of range");
  const std::uint64_t at = nodes_offset_ + kNodeSize * node + 6;
  if (at + 2 > bytes_.size()) return fail("packed vocab record is truncated");
  return vanterol_support::load_u16le(bytes_.data() + at);
}

Result<Edge> Vocab::edge(std::uint64_t index) const {
  if (index >= edge_count_) return fail("packed vocab edge is out of range");
  const std::uint64_t at = edges_offset_ + kEdgeSize * index;
  if (at + kEdgeSize > bytes_.size()) return fail("packed vocab record is truncated");
  return Edge{bytes_[at], vanterol_support::load_u32le(bytes_.data() + at + 1)};
}

// Three outcomes: an error for a bad node or record, an empty optional when no edge has the label,
// or the child's index.
Result<std::optional<std::uint32_t>> Vocab::child(std::uint32_t node, std::uint8_t label) const {
  auto range = edge_range(node);
  if (!range) return tl::unexpected<Error>(std::move(range.error()));
  const std::uint32_t want = label_id(label);
  std::uint64_t lo = range->first;
  std::uint64_t hi = range->end;
  // The target, if present, lies in [lo, hi). With labels a, c, t at edges 0 to 2 and t wanted,
  // mid is 1, c is smaller, lo becomes 2 and the next probe hits.
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    auto e = edge(mid);
    if (!e) return tl::unexpected<Error>(std::move(e.error()));
    const std::uint32_t id = label_id(e->label);
    if (id == want) return std::optional<std::uint32_t>(e->child);
    if (id < want) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::optional<std::uint32_t>();
}

bool Vocab::is_complete_word(std::span<const std::uint8_t> word) const {
  std::uint32_t node = kRoot;
  // Takes one step per byte, so the walk ends whatever the links look like. An empty word tests
  // the root's own flags.
  for (const std::uint8_t b : word) {
    auto next = child(node, b);
    if (!next || !*next) return false;
    node = **next;
  }
  auto flags = node_flags(node);
  // Reaching a node is not enough: if only "card" was stored, "car" ends on a node without the
  // flag and gives false. Read errors give false too.
  return flags && (*flags & kWordEnd) != 0;
}

bool Vocab::is_complete_word(std::string_view word) const {
  return is_complete_word(vanterol_support::as_bytes(word));
}

}  // namespace vanterol_qorin::formats
