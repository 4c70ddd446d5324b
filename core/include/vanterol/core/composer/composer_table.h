// A character trie over the lexicon's normalised roman keys, used to cut a
// romanised input into lexicon words.
//
// The trie either lives in memory (built from entries) or is read in place
// from the dictionary image's composer sections. It is immutable once built;
// any number of analyses may run on it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/core/composer/composer_analysis.h"
#include "vanterol/core/roman_lookup/dict/compiled_io.h"
#include "vanterol/core/roman_lookup/dict/dictionary_image.h"

namespace vanterol_core::composer {

struct ComposerNode {
  // Character -> child node index, sorted by character.
  std::vector<std::pair<char32_t, std::uint64_t>> children;
  bool terminal = false;
  std::uint32_t max_frequency = 0;

  std::optional<std::uint64_t> child(char32_t c) const;

  friend bool operator==(const ComposerNode&, const ComposerNode&) = default;
};

// Words of 1 or 2 characters whose node frequency is below this are weak.
inline constexpr std::uint32_t kWeakWordFrequency = 10000;

class ComposerTable {
 public:
  ComposerTable() = default;

  static ComposerTable from_entries(std::span<const roman_lookup::Entry> entries);
  // The trie of the image's composer sections, read in place.
  static ComposerTable from_image(const roman_lookup::DictionaryImageView& image);

  ComposerAnalysis analyze(std::string_view input) const;
  // One optional state per position 0..n of `chars`.
  std::vector<std::optional<SegmentState>> segment_states(std::u32string_view chars) const;
  // The best complete segmentation (kind-1 chunks, positions shifted by
  // `offset`), or nothing when `chars` cannot be segmented completely.
  std::optional<std::vector<ComposerChunk>> full_segmentation_from_chars(
      std::u32string_view chars, std::size_t offset) const;
  std::vector<std::vector<ComposerChunk>> weighted_span_chunk_paths(
      const ComposerAnalysis& analysis) const;

  std::vector<ComposerNode> nodes;
  std::optional<roman_lookup::DictionaryImageView> dictionary_image;

 private:
  // A reached node: its index, whether a key ends there and its frequency.
  struct Reached {
    std::uint64_t node;
    bool terminal;
    std::uint32_t max_frequency;
  };
  std::optional<std::uint64_t> step(std::uint64_t node, char32_t c) const;
  Reached reached(std::uint64_t node) const;
};

}  // namespace vanterol_core::composer
