// The T5 configuration record and its JSON reader.
//
// The reader accepts the layout of the published T5 "config.json" files: an
// object keyed by field name (unknown keys skipped, repeated keys refused), or
// an array of the 20 field values in declaration order. Every reader error
// ends with " at line L column C".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vanterol/qorin/error.h"

namespace vanterol_qorin::formats {

// Activations that `feed_forward_proj` can name. The parameterised kinds (ELU,
// leaky ReLU) are left out: a bare name cannot give their parameter.
enum class Activation {
  Gelu,             // "gelu": exact GELU
  NewGelu,          // "gelu_new", "newgelu": tanh GELU
  Relu,             // "relu"
  Relu2,            // "relu2": squared ReLU
  Relu6,            // "relu6"
  Silu,             // "silu"
  Sigmoid,          // "sigmoid"
  HardSigmoid,      // "hardsigmoid"
  Swiglu,           // "swiglu"
  Swish,            // "swish"
  HardSwish,        // "hardswish"
  GeluPytorchTanh,  // "gelu_pytorch_tanh", "gelupytorchtanh": tanh GELU
};

struct ActivationWithOptionalGating {
  Activation activation = Activation::Gelu;
  bool gated = false;  // the feed-forward layer multiplies by a second projection

  friend bool operator==(const ActivationWithOptionalGating&,
                         const ActivationWithOptionalGating&) = default;
};

struct Config {
  std::uint64_t vocab_size = 0;
  std::uint64_t d_model = 0;
  std::uint64_t d_kv = 0;
  std::uint64_t d_ff = 0;
  std::uint64_t num_layers = 0;
  std::optional<std::uint64_t> num_decoder_layers;  // the decoder uses num_layers when absent
  std::uint64_t num_heads = 0;
  std::uint64_t relative_attention_num_buckets = 0;
  std::uint64_t relative_attention_max_distance = 128;
  double dropout_rate = 0.0;
  double layer_norm_epsilon = 0.0;
  double initializer_factor = 0.0;
  ActivationWithOptionalGating feed_forward_proj;
  bool tie_word_embeddings = true;
  bool is_decoder = false;
  bool is_encoder_decoder = false;
  bool use_cache = true;
  std::uint64_t pad_token_id = 0;
  std::uint64_t eos_token_id = 0;
  std::optional<std::uint64_t> decoder_start_token_id;

  // Reads one JSON value (object or array form), optionally surrounded by
  // whitespace. Text and bytes follow the same rules.
  static Result<Config> from_json(std::string_view text);
  static Result<Config> from_json(std::span<const std::uint8_t> bytes);

  friend bool operator==(const Config&, const Config&) = default;
};

// Maps a `feed_forward_proj` name: "gated-gelu" and "gated-silu" give the gated
// tanh GELU and SiLU, every other accepted name its own kind, not gated. The
// message of a failure carries no position; the reader appends it.
Result<ActivationWithOptionalGating> deserialize_feed_forward_proj_activation(
    std::string_view name);

}  // namespace vanterol_qorin::formats
