/*
 * Adapts the T5 network to the step interface of the beam searches. A search calls clear() and
 * encode() once, then alternates decode() with reorder(), which keeps the decoder's cached rows in
 * line with the beams. The encoder output is computed once per span and repeated to one row per
 * beam.
 */
#include "vanterol/qorin/search/t5_step_model.h"

#include <vector>

namespace vanterol_qorin::search {

void T5StepModel::clear() {
  model_.encoder().clear_kv_cache();
  model_.decoder().clear_kv_cache();
  encoder_output_.reset();
  repeated_.reset();
}

Result<void> T5StepModel::encode(std::span<const std::uint32_t> input_ids) {
  auto ids = network::Tensor::from_u32({1, input_ids.size()},
                              std::vector<std::uint32_t>(input_ids.begin(), input_ids.end()));
  if (!ids) return tl::unexpected<Error>(std::move(ids.error()));
  auto out = model_.encoder().forward(*ids, nullptr);
  if (!out) return tl::unexpected<Error>(std::move(out.error()));
  encoder_output_ = std::move(*out);
  // A repeat made from the previous output could have the right row count and be reused by
  // mistake, so it is dropped here.
  repeated_.reset();
  return {};
}

Result<Logits> T5StepModel::decode(std::span<const std::uint32_t> last_tokens) {
  if (!encoder_output_) return fail("decoder step without an encoder output");
  const std::size_t rows = last_tokens.size();
  // One new token per row is enough because earlier ones live in the decoder's cache. Rows must
  // therefore come in the order of the last reorder().
  auto ids = network::Tensor::from_u32({rows, 1},
                              std::vector<std::uint32_t>(last_tokens.begin(), last_tokens.end()));
  if (!ids) return tl::unexpected<Error>(std::move(ids.error()));
  // The beam count rarely changes between steps, so the repeat is kept.
  if (!repeated_ || repeated_->shape().front() != rows) {
    // Repeats along the batch dimension alone: with three beams, factors {3, 1, 1} turn the single
    // encoder row into three equal ones.
    const std::size_t factors[] = {rows, 1, 1};
    auto r = network::repeat(*encoder_output_, factors);
    if (!r) return tl::unexpected<Error>(std::move(r.error()));
    repeated_ = std::move(*r);
  }
  auto logits = model_.decode(*ids, *repeated_);
  if (!logits) return tl::unexpected<Error>(std::move(logits.error()));
  auto f32 = network::to_f32(*logits);
  if (!f32) return tl::unexpected<Error>(std::move(f32.error()));
  const auto values = f32->values<float>();
  return Logits{f32->shape(), std::vector<float>(values.begin(), values.end())};
}

// Touches just the cache; the repeated encoder rows are identical, so they need no reordering.
Result<void> T5StepModel::reorder(std::span<const std::uint32_t> parents) {
  auto indices =
      network::Tensor::from_u32({parents.size()}, std::vector<std::uint32_t>(parents.begin(), parents.end()));
  if (!indices) return tl::unexpected<Error>(std::move(indices.error()));
  return model_.reorder_kv_cache(*indices);
}

}  // namespace vanterol_qorin::search
