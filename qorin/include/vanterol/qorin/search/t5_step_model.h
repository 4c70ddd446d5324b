// The T5 encoder-decoder seen through the searches' StepModel operations.
//
// The adapter borrows the model and keeps the encoder output of the current
// phase, repeated to as many rows as the decoder step feeds.
#pragma once

#include <cstddef>
#include <optional>

#include "vanterol/qorin/search/step_model.h"
#include "vanterol/qorin/network/t5_cached.h"
#include "vanterol/qorin/network/tensor.h"

namespace vanterol_qorin::search {

class T5StepModel final : public StepModel {
 public:
  explicit T5StepModel(network::T5ForConditionalGeneration& model) : model_(model) {}

  void clear() override;
  Result<void> encode(std::span<const std::uint32_t> input_ids) override;
  Result<Logits> decode(std::span<const std::uint32_t> last_tokens) override;
  Result<void> reorder(std::span<const std::uint32_t> parents) override;

 private:
  network::T5ForConditionalGeneration& model_;
  std::optional<network::Tensor> encoder_output_;  // 1 × input length × d_model
  std::optional<network::Tensor> repeated_;        // encoder_output_ repeated to the last step's rows
};

}  // namespace vanterol_qorin::search
