/*
 * Splits a typed roman text into words of a trie of normalized spellings. The trie is either built
 * from entries or read in place from a dictionary image; step and reached hide which, so
 * everything above them is the same for both. segment_states computes the best split of every
 * prefix and walk_back turns one of them into chunks. analyze takes the pieces the user separated,
 * or else the best split, and from the latter derives a base path and alternatives, ordered by
 * shape. Positions count characters of the normalized text.
 */
#include "vanterol/core/composer/composer_table.h"

#include <algorithm>

#include "vanterol/core/roman_lookup/normalization/normalization.h"
#include "vanterol/support/bytes.h"
#include "vanterol/support/invariant.h"
#include "vanterol/support/utf8.h"

namespace vanterol_core::composer {

namespace rl = vanterol_core::roman_lookup;
namespace vs = vanterol_support;

namespace {

// Also the least length of a stretch: a shorter remainder never becomes one.
constexpr std::size_t kShort = 3;  // chunks below this many characters are short

// For an image that contradicts itself. An ordinary missing child is reported as nullopt instead,
// so callers can tell "no such word" from a broken image.
[[noreturn]] void violation(const char* what, const char* cause) {
  vs::throw_invariant(what, cause);
}

// The 16-byte record of node `id`, or nothing when the section lacks it.
const std::uint8_t* node_record(vs::Bytes nodes, std::uint64_t id) {
  // Dividing the size, rather than multiplying the id, cannot overflow for a huge id, and an
  // incomplete record at the end does not count as a node.
  if (id >= nodes.size() / rl::kComposerNodeSize) return nullptr;
  return nodes.data() + id * rl::kComposerNodeSize;
}

// Favours uneven splits: six characters as 5 + 1 give 26, as 3 + 3 only 18.
std::size_t sum_of_squares(const std::vector<ComposerChunk>& path) {
  std::size_t sum = 0;
  for (const auto& c : path) sum += c.length() * c.length();
  return sum;
}

// `start` may equal the size but not exceed it, or substr throws; an `end` past the size is simply
// cut.
std::string chars_text(std::u32string_view chars, std::size_t start, std::size_t end) {
  return vs::to_utf8(chars.substr(start, end - start));
}

// Kind-1 chunks by walking back from `position` through the states.
std::vector<ComposerChunk> walk_back(const std::vector<std::optional<SegmentState>>& states,
                                     std::u32string_view chars, std::size_t position,
                                     std::size_t offset) {
  // Each state stores only where its last word starts, so following the starts down to 0 yields
  // the words last first. states[position] must be filled; the starts it leads to then are too.
  // Position 0 gives no chunks. `offset` shifts the result when `chars` is a slice of a longer
  // text.
  std::vector<ComposerChunk> chunks;
  while (position > 0) {
    const std::size_t start = states[position]->start;
    chunks.push_back(
        {chars_text(chars, start, position), start + offset, position + offset, ComposerChunk::kWord});
    position = start;
  }
  std::reverse(chunks.begin(), chunks.end());
  return chunks;
}

}  // namespace

std::optional<std::uint64_t> ComposerNode::child(char32_t c) const {
  // Relies on the children being sorted by character without duplicates, which from_entries keeps
  // by inserting at the lower bound.
  auto it = std::lower_bound(children.begin(), children.end(), c,
                             [](const auto& edge, char32_t ch) { return edge.first < ch; });
  if (it == children.end() || it->first != c) return std::nullopt;
  return it->second;
}

ComposerTable ComposerTable::from_entries(std::span<const rl::Entry> entries) {
  ComposerTable table;
  // Node 0 is the root, where every walk starts, so it must exist even without entries.
  table.nodes.emplace_back();
  for (const auto& entry : entries) {
    const std::u32string key = vs::to_u32(rl::normalization::normalize(entry.roman));
    // An empty key would mark the root itself as the end of a word.
    if (key.empty()) continue;
    std::uint64_t node = 0;
    for (char32_t c : key) {
      auto& children = table.nodes[node].children;
      auto it = std::lower_bound(children.begin(), children.end(), c,
                                 [](const auto& edge, char32_t ch) { return edge.first < ch; });
      if (it != children.end() && it->first == c) {
        node = it->second;
        continue;
      }
      // The index the appended node will get. The edge is inserted first, while `children` still
      // refers to live storage.
      const std::uint64_t created = table.nodes.size();
      children.insert(it, {c, created});
      table.nodes.emplace_back();  // invalidates `children`; not used again
      node = created;
    }
    ComposerNode& end = table.nodes[node];
    end.terminal = true;
    // Entries whose spellings normalize to the same key share this node; frequencies 3 and 8 leave
    // 8, whatever their order.
    end.max_frequency = std::max(end.max_frequency, entry.frequency);
  }
  return table;
}

ComposerTable ComposerTable::from_image(const rl::DictionaryImageView& image) {
  // `nodes` stays empty here: step and reached choose their source by whether an image is set.
  ComposerTable table;
  table.dictionary_image = image;
  return table;
}

std::optional<std::uint64_t> ComposerTable::step(std::uint64_t node, char32_t c) const {
  if (!dictionary_image) {
    // An unknown id is just a dead end in the built trie, while the image branch below treats it
    // as a violation.
    if (node >= nodes.size()) return std::nullopt;
    return nodes[node].child(c);
  }
  constexpr const char* kChild = "dictionary image composer child";
  const vs::Bytes node_bytes = dictionary_image->section(rl::image_section::kComposerNodes);
  const vs::Bytes edges = dictionary_image->section(rl::image_section::kComposerEdges);
  const std::uint8_t* record = node_record(node_bytes, node);
  if (record == nullptr) violation(kChild, "dictionary image composer node id out of range");
  // A node record is four little-endian 32-bit numbers: first edge, edge count, terminal flag and
  // frequency.
  const std::uint64_t first = vs::load_u32le(record);
  const std::uint64_t count = vs::load_u32le(record + 4);
  // A leaf is answered before the bounds check, so its first-edge field is never judged.
  if (count == 0) return std::nullopt;
  // Checks the whole run of edges at once, in 64-bit arithmetic where two 32-bit fields cannot
  // wrap, so the search below needs no check per edge.
  if ((first + count) * rl::kComposerEdgeSize > edges.size()) {
    violation(kChild, "dictionary image section is out of bounds");
  }
  const std::uint8_t* run = edges.data() + first * rl::kComposerEdgeSize;
  // Binary search over the half-open range [lo, hi). The image must hold each node's edges in
  // ascending character order; an edge is the character followed by the child's id.
  std::uint64_t lo = 0, hi = count;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint32_t cp = vs::load_u32le(run + mid * rl::kComposerEdgeSize);
    if (cp < static_cast<std::uint32_t>(c)) {
      lo = mid + 1;
    } else if (cp > static_cast<std::uint32_t>(c)) {
      hi = mid;
    } else {
      return vs::load_u32le(run + mid * rl::kComposerEdgeSize + 4);
    }
  }
  return std::nullopt;
}

ComposerTable::Reached ComposerTable::reached(std::uint64_t node) const {
  if (!dictionary_image) {
    // The id is not checked here: it must be the root or come from step.
    const ComposerNode& n = nodes[node];
    return {node, n.terminal, n.max_frequency};
  }
  const vs::Bytes node_bytes = dictionary_image->section(rl::image_section::kComposerNodes);
  const std::uint8_t* record = node_record(node_bytes, node);
  if (record == nullptr) {
    violation("dictionary image composer terminal", "dictionary image composer node id out of range");
  }
  const bool terminal = vs::load_u32le(record + 8) != 0;
  // A node that ends no word reports frequency 0, whatever its record holds.
  return {node, terminal, terminal ? vs::load_u32le(record + 12) : 0};
}

std::vector<std::optional<SegmentState>> ComposerTable::segment_states(
    std::u32string_view chars) const {
  const std::size_t n = chars.size();
  // states[p] is the best way to cover the first p characters with words, empty when there is
  // none. states[0] covers nothing with no words and seeds the rest.
  std::vector<std::optional<SegmentState>> states(n + 1);
  states[0] = SegmentState{};
  for (std::size_t i = 0; i < n; ++i) {
    // A word has at least one character, so states[i] is written only from earlier starts and is
    // final once the loop gets here.
    if (!states[i]) continue;
    const SegmentState base = *states[i];
    std::uint64_t node = 0;
    for (std::size_t j = i; j < n; ++j) {
      const auto next = step(node, chars[j]);
      // No word continues with this character, so longer ones from `i` are ruled out too.
      if (!next) break;
      node = *next;
      const Reached r = reached(node);
      if (!r.terminal) continue;
      const std::size_t g = j - i + 1;
      // One or two characters are weak only when the word is also rare; a frequent short word
      // costs nothing extra.
      const bool weak = g <= 2 && r.max_frequency < kWeakWordFrequency;
      const SegmentState candidate{base.segments + 1, base.weak_segments + (weak ? 1 : 0),
                                   base.square_sum + g * g, i};
      auto& slot = states[j + 1];
      // Fewer words win, then fewer weak ones, then the larger square sum: 4 + 2 (20) beats 3 + 3
      // (18) unless the two-letter word is weak. On a full tie the earlier start stays, which
      // means the longer last word.
      const bool better =
          !slot || candidate.segments < slot->segments ||
          (candidate.segments == slot->segments &&
           (candidate.weak_segments < slot->weak_segments ||
            (candidate.weak_segments == slot->weak_segments &&
             candidate.square_sum > slot->square_sum)));
      if (better) slot = candidate;
    }
  }
  return states;
}

std::optional<std::vector<ComposerChunk>> ComposerTable::full_segmentation_from_chars(
    std::u32string_view chars, std::size_t offset) const {
  // Nothing to cover is a success with no chunks, distinct from the nullopt of a text that cannot
  // be split.
  if (chars.empty()) return std::vector<ComposerChunk>{};
  const auto states = segment_states(chars);
  if (!states[chars.size()]) return std::nullopt;
  return walk_back(states, chars, chars.size(), offset);
}

ComposerAnalysis ComposerTable::analyze(std::string_view input) const {
  ComposerAnalysis a;
  a.normalized = rl::normalization::normalize(input);
  if (a.normalized.empty()) return a;
  const std::u32string t = vs::to_u32(a.normalized);
  const std::size_t n = t.size();

  std::vector<ComposerChunk> pieces;
  // Spaces and commas separate and belong to no piece: "ab,cd" gives [0, 2) and [3, 5).
  for (std::size_t i = 0; i < n;) {
    if (t[i] == U' ' || t[i] == U',') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && t[j] != U' ' && t[j] != U',') ++j;
    pieces.push_back({chars_text(t, i, j), i, j, ComposerChunk::kPiece});
    i = j;
  }
  // The user's own separation is taken as it is, without asking the trie. With a single piece the
  // whole normalized text goes through the segmentation instead.
  if (pieces.size() >= 2) {
    a.chunks = pieces;
    a.chunk_paths = {std::move(pieces)};
    a.complete = true;
    return a;
  }

  const auto states = segment_states(t);
  if (states[n]) {
    a.chunks = walk_back(states, t, n, 0);
    a.complete = true;
  } else {
    std::size_t w = 0;
    // Looks for the longest prefix that splits into words; n itself has just failed. With 7
    // characters and 5 reachable, the chunks cover [0, 5) and `rest` holds [5, 7).
    for (std::size_t p = n - 1; p >= 1; --p) {
      if (states[p]) {
        w = p;
        break;
      }
    }
    if (w > 0) a.chunks = walk_back(states, t, w, 0);
    const std::size_t rest_start = a.chunks.empty() ? 0 : a.chunks.back().end;
    a.rest = chars_text(t, rest_start, n);
    a.complete = false;
  }
  // Comes last because it reads the normalized text, the chunks and the complete flag set above.
  a.chunk_paths = weighted_span_chunk_paths(a);
  return a;
}

namespace {

bool is_short(const ComposerChunk& chunk) { return chunk.length() < kShort; }

ComposerChunk stretch_of(std::u32string_view t, std::size_t start, std::size_t end) {
  return ComposerChunk{chars_text(t, start, std::min(end, t.size())), start, end,
                       ComposerChunk::kUnsegmented};
}

// A complete segmentation of two or more chunks is the base path as it is
// when its words are all long, it has a piece, it has two chunks, or none
// is of three letters or fewer.
bool chunks_are_base(const ComposerAnalysis& analysis) {
  // For words from the trie, this leaves for folding only splits of three or more with a
  // one-letter word among them, such as 4, 1, 5; lengths 2, 2, 4 stay as they are.
  const auto& c = analysis.chunks;
  if (!analysis.complete || c.size() < 2) return false;
  const bool all_long_words = std::all_of(c.begin(), c.end(), [](const ComposerChunk& x) {
    return x.kind == ComposerChunk::kWord && x.length() >= 2;
  });
  const bool any_piece = std::any_of(c.begin(), c.end(), [](const ComposerChunk& x) {
    return x.kind == ComposerChunk::kPiece;
  });
  const bool none_up_to_three =
      std::none_of(c.begin(), c.end(), [](const ComposerChunk& x) { return x.length() <= 3; });
  return all_long_words || any_piece || c.size() == 2 || none_up_to_three;
}

// Otherwise the short chunks are folded into a stretch: the tail from the
// chunk before the first short one, or the head up to the second chunk, or
// the rest after the leading long chunks; empty when none fits.
std::vector<ComposerChunk> folded_base(const std::vector<ComposerChunk>& c, std::u32string_view t,
                                       std::optional<std::size_t> first_short) {
  const std::size_t nt = t.size();
  const std::size_t k = c.size();
  std::vector<ComposerChunk> base;
  if (first_short && *first_short >= 1) {
    // The first chunk is always kept. Lengths 4, 3, 1, 3 give m = 1: the first word, then a
    // stretch over [4, 11), which also takes in any unsegmented rest.
    const std::size_t m = std::max<std::size_t>(*first_short - 1, 1);
    const std::size_t tail_start = c[m].start;
    if (nt >= tail_start && nt - tail_start >= kShort) {
      base.assign(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(m));
      base.push_back(stretch_of(t, tail_start, nt));
      return base;
    }
  } else if (first_short && *first_short == 0 && k >= 2) {
    // The first two chunks become one stretch and later short ones are left out, so the path may
    // skip characters: lengths 1, 4, 2, 5 give [0, 5) and [7, 12).
    const std::size_t head_end = c[1].end;
    if (head_end >= kShort) {
      base.push_back(stretch_of(t, 0, head_end));
      for (std::size_t i = 2; i < k; ++i) {
        if (!is_short(c[i])) base.push_back(c[i]);
      }
      return base;
    }
  }
  if (is_short(c[0])) return base;
  std::size_t r = k;
  for (std::size_t i = 1; i < k; ++i) {
    if (is_short(c[i])) {
      r = i;
      break;
    }
  }
  // Without short chunks this is the end of the last one: a word [0, 5) in a text of 9 is followed
  // by a stretch [5, 9). A single word covering the whole text leaves nothing after the cut, hence
  // no base path.
  const std::size_t cut = c[r - 1].end;
  if (cut != 0 && cut < nt && nt - cut >= kShort) {
    for (const auto& chunk : c) {
      if (chunk.end <= cut) base.push_back(chunk);
    }
    base.push_back(stretch_of(t, cut, nt));
  }
  return base;
}

// The middle between m_end and o: its full segmentation, else the words
// reached walking back from its last segmentable position, and a stretch
// for what is left of three letters or more.
std::vector<ComposerChunk> middle_of(const ComposerTable& table, std::u32string_view t,
                                     std::size_t m_end, std::size_t o) {
  const std::u32string_view middle_chars = t.substr(m_end, o - m_end);
  // Passing m_end as the offset gives chunks positioned in the whole text, ready to join the
  // prefix and the tail.
  if (auto full = table.full_segmentation_from_chars(middle_chars, m_end)) return std::move(*full);
  const auto states = table.segment_states(middle_chars);
  std::size_t w = 0;
  for (std::size_t p = middle_chars.size(); p >= 1; --p) {
    if (states[p]) {
      w = p;
      break;
    }
  }
  std::vector<ComposerChunk> middle = walk_back(states, middle_chars, w, m_end);
  const std::size_t y = middle.empty() ? m_end : middle.back().end;
  // With a middle of [4, 10), words up to 7 leave a stretch [7, 10), while words up to 8 leave two
  // characters that no chunk covers.
  if (o - y >= kShort) middle.push_back(stretch_of(t, y, o));
  return middle;
}

// Up to three alternatives: the chunks before the first short one, a
// re-segmented middle and a fully segmented tail of three letters or more,
// the tail's start tried from the latest.
std::vector<std::vector<ComposerChunk>> alternative_paths(const ComposerTable& table,
                                                          const std::vector<ComposerChunk>& c,
                                                          std::u32string_view t,
                                                          std::optional<std::size_t> first_short) {
  std::vector<std::vector<ComposerChunk>> alternatives;
  const std::size_t nt = t.size();
  if (nt < 6 || !first_short || *first_short == 0) return alternatives;
  const std::size_t s = *first_short;
  const std::size_t m_end = c[s - 1].end;
  const std::vector<ComposerChunk> prefix(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(s));
  // Middle and tail need three characters each after the prefix.
  if (m_end >= nt || nt < 3 + m_end + 3) return alternatives;
  // With nt = 12 and m_end = 4, `o` tries 9, 8 and 7. The lower bound is above zero, so the
  // unsigned `o` cannot wrap.
  for (std::size_t o = nt - 3; o >= m_end + 3 && alternatives.size() < 3; --o) {
    auto tail = table.full_segmentation_from_chars(t.substr(o), o);
    if (!tail) continue;
    std::vector<ComposerChunk> middle = middle_of(table, t, m_end, o);
    if (middle.empty()) continue;
    std::vector<ComposerChunk> path = prefix;
    path.insert(path.end(), middle.begin(), middle.end());
    path.insert(path.end(), tail->begin(), tail->end());
    alternatives.push_back(std::move(path));
  }
  return alternatives;
}

// A stable sort by shape: fewer short chunks that are not words, fewer
// stretches, fewer chunks, then the larger sum of squared lengths.
void order_by_shape(std::vector<std::vector<ComposerChunk>>& paths) {
  struct Shape {
    std::size_t short_unsegmented, stretches, chunks, squares;
  };
  const auto shape = [](const std::vector<ComposerChunk>& path) {
    Shape s{0, 0, path.size(), sum_of_squares(path)};
    for (const auto& chunk : path) {
      if (chunk.kind != ComposerChunk::kWord && is_short(chunk)) ++s.short_unsegmented;
      if (chunk.kind == ComposerChunk::kUnsegmented) ++s.stretches;
    }
    return s;
  };
  // Equal shapes keep their order, so the base stays ahead of an alternative it ties with.
  std::stable_sort(paths.begin(), paths.end(), [&](const auto& a, const auto& b) {
    const Shape x = shape(a), y = shape(b);
    if (x.short_unsegmented != y.short_unsegmented) return x.short_unsegmented < y.short_unsegmented;
    if (x.stretches != y.stretches) return x.stretches < y.stretches;
    if (x.chunks != y.chunks) return x.chunks < y.chunks;
    return x.squares > y.squares;
  });
}

}  // namespace

std::vector<std::vector<ComposerChunk>> ComposerTable::weighted_span_chunk_paths(
    const ComposerAnalysis& analysis) const {
  // Chunk positions index this text, so the analysis must carry the normalized text its chunks
  // were cut from.
  const std::u32string t = vs::to_u32(analysis.normalized);
  const auto& c = analysis.chunks;
  std::optional<std::size_t> first_short;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (is_short(c[i])) {
      first_short = i;
      break;
    }
  }

  // 1. The base path; 2. alternatives: a clean prefix, a re-segmented
  // middle and a tail.
  std::vector<ComposerChunk> base;
  if (chunks_are_base(analysis)) {
    base = c;
  } else if (!c.empty()) {
    base = folded_base(c, t, first_short);
  }
  std::vector<std::vector<ComposerChunk>> alternatives = alternative_paths(*this, c, t, first_short);

  // 3. Base first, then new alternatives; 4. a stable sort by shape.
  std::vector<std::vector<ComposerChunk>> result;
  if (!base.empty()) result.push_back(std::move(base));
  for (auto& alt : alternatives) {
    if (alt.empty() || std::find(result.begin(), result.end(), alt) != result.end()) continue;
    result.push_back(std::move(alt));
  }
  // The base can lose first place: 4, 1, 5 folds to a word and a stretch, and an alternative 4, 3,
  // 3 made of words alone goes ahead of it.
  order_by_shape(result);
  return result;
}

}  // namespace vanterol_core::composer
