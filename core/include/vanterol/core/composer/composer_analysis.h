// The composer's reading of one input: chunks, chunk paths, unsegmented rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vanterol_core::composer {

// One stretch of the normalised input. Positions count characters.
struct ComposerChunk {
  enum Kind : std::uint8_t {
    kPiece = 0,        // separated by the user with a space or a comma
    kWord = 1,         // a key of the trie
    kUnsegmented = 2,  // at least 3 characters that no word covers here
  };

  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint8_t kind = kWord;

  std::size_t length() const { return end > start ? end - start : 0; }

  friend bool operator==(const ComposerChunk&, const ComposerChunk&) = default;
};

struct ComposerAnalysis {
  std::string normalized;
  std::vector<ComposerChunk> chunks;
  std::vector<std::vector<ComposerChunk>> chunk_paths;
  std::string rest;
  bool complete = false;

  friend bool operator==(const ComposerAnalysis&, const ComposerAnalysis&) = default;
};

// Best segmentation found of the first p characters of a text.
struct SegmentState {
  std::size_t segments = 0;
  std::size_t weak_segments = 0;
  std::size_t square_sum = 0;
  std::size_t start = 0;

  friend bool operator==(const SegmentState&, const SegmentState&) = default;
};

}  // namespace vanterol_core::composer
