// The four operations the span searches need from an encoder-decoder with a
// key-value cache, one decoder step at a time.
//
// A search phase calls clear(), then encode() once, then alternates decode()
// and reorder(). Row b of the decoder cache is the history of beam b: after a
// step that produced new beams, reorder() makes new row k a copy of old row
// parents[k], so the rows always follow the beams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vanterol/qorin/error.h"

namespace vanterol_qorin::search {

// A logits tensor copied out as 32-bit floats, row-major under `shape`.
struct Logits {
  std::vector<std::size_t> shape;
  std::vector<float> values;
};

class StepModel {
 public:
  virtual ~StepModel() = default;

  // Empties the caches of both stacks.
  virtual void clear() = 0;
  // Runs the encoder over one input row and keeps its output for the phase.
  virtual Result<void> encode(std::span<const std::uint32_t> input_ids) = 0;
  // Feeds the newest token of every beam (one row each, against the kept
  // encoder output); returns the logits of that position, one row per beam.
  virtual Result<Logits> decode(std::span<const std::uint32_t> last_tokens) = 0;
  // New cache row k becomes old row parents[k].
  virtual Result<void> reorder(std::span<const std::uint32_t> parents) = 0;
};

}  // namespace vanterol_qorin::search
