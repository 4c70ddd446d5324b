// The byte-level T5 encoder-decoder with a key-value cache in every decoder
// self-attention layer.
//
// Layers load their weights from a WeightSource under the usual T5 tensor
// names and run their forward passes on the CPU tensor type. The encoder runs
// once per search; the decoder then advances one token per beam per step,
// reusing its cached keys and values, and the caches follow the beams by row
// selection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vanterol/qorin/formats/config.h"
#include "vanterol/qorin/error.h"
#include "vanterol/qorin/network/tensor.h"
#include "vanterol/qorin/network/weight_source.h"

namespace vanterol_qorin::network {

using formats::Activation;
using formats::Config;

// A linear map without bias; the weight is out × in.
class Linear {
 public:
  explicit Linear(Tensor weight) : weight_(std::move(weight)) {}
  // x of rank 2 to 4 with last axis `in` -> same leading axes with last axis `out`.
  Result<Tensor> forward(const Tensor& x) const;
  const Tensor& weight() const { return weight_; }

 private:
  Tensor weight_;
};

// Reads "weight" (out_dim × in_dim).
Result<Linear> linear_no_bias(std::size_t in_dim, std::size_t out_dim, const WeightSource& source);

// Root-mean-square norm without bias or mean subtraction.
class T5LayerNorm {
 public:
  static Result<T5LayerNorm> load(std::size_t size, double eps, const WeightSource& source);
  Result<Tensor> forward(const Tensor& x) const;

 private:
  T5LayerNorm(Tensor weight, double eps) : weight_(std::move(weight)), variance_epsilon_(eps) {}
  Tensor weight_;
  double variance_epsilon_;
};

// Element-wise: on_true where the 8-bit mask is non-zero, else on_false;
// on_false must have the mask's shape.
Result<Tensor> masked_fill(const Tensor& on_false, const Tensor& mask, float on_true);

// The relative-position buckets of query positions [q_start, q_end) against
// key positions [0, key_len): a (q_end − q_start) × key_len tensor of 32-bit
// buckets, the same two-sided rule for encoder and decoder.
Result<Tensor> relative_position_buckets(std::uint32_t q_start, std::uint32_t q_end,
                                         std::uint32_t key_len, std::uint32_t num_buckets,
                                         std::uint64_t max_distance);

struct AttentionOutput {
  Tensor output;                       // B × Q × D
  std::optional<Tensor> position_bias;  // 1 × H × Q × K', when one was used
};

class T5Attention {
 public:
  static Result<T5Attention> load(bool has_relative_attention_bias, bool decoder,
                                  const WeightSource& source, const Config& config);

  // xs: B × Q × D. position_bias: from an earlier layer of the same stack.
  // key_value_states: B × K × D for cross-attention (no cache then). mask:
  // Q × K', non-zero where a key is hidden.
  Result<AttentionOutput> forward(const Tensor& xs, const Tensor* position_bias,
                                  const Tensor* key_value_states, const Tensor* mask);

  // Row b of the cache becomes old row indices[b]; all-or-nothing.
  Result<void> reorder_kv_cache(const Tensor& indices);
  void clear_kv_cache() { kv_cache_.reset(); }

  // Cached (keys, values), each B × H × cached length × d_kv.
  const std::optional<std::pair<Tensor, Tensor>>& kv_cache() const { return kv_cache_; }
  bool use_cache() const { return use_cache_; }
  bool has_relative_attention_bias() const { return relative_attention_bias_.has_value(); }

 private:
  T5Attention(Linear q, Linear k, Linear v, Linear o) : q_(std::move(q)), k_(std::move(k)),
                                                         v_(std::move(v)), o_(std::move(o)) {}

  Linear q_, k_, v_, o_;
  std::size_t num_heads_ = 0;
  std::size_t d_kv_ = 0;
  std::optional<Tensor> relative_attention_bias_;  // buckets × H
  std::uint32_t relative_attention_num_buckets_ = 0;
  std::uint64_t relative_attention_max_distance_ = 0;
  std::size_t inner_dim_ = 0;
  bool use_cache_ = false;
  std::optional<std::pair<Tensor, Tensor>> kv_cache_;
};

// The activation kind of a `feed_forward_proj` as a tensor function.
ActivationFunction activation_function(Activation activation);

class T5DenseActDense {
 public:
  T5DenseActDense(Linear wi, Linear wo, Activation act)
      : wi_(std::move(wi)), wo_(std::move(wo)), act_(act) {}
  Result<Tensor> forward(const Tensor& x) const;

 private:
  Linear wi_, wo_;
  Activation act_;
};

class T5DenseGatedActDense {
 public:
  T5DenseGatedActDense(Linear wi_0, Linear wi_1, Linear wo, Activation act)
      : wi_0_(std::move(wi_0)), wi_1_(std::move(wi_1)), wo_(std::move(wo)), act_(act) {}
  Result<Tensor> forward(const Tensor& x) const;

 private:
  Linear wi_0_, wi_1_, wo_;
  Activation act_;
};

// Norm, plain or gated feed-forward, and the residual.
class T5LayerFF {
 public:
  static Result<T5LayerFF> load(const WeightSource& source, const Config& config);
  Result<Tensor> forward(const Tensor& x) const;
  bool gated() const { return gated_dense_act_.has_value(); }

 private:
  explicit T5LayerFF(T5LayerNorm layer_norm) : layer_norm_(std::move(layer_norm)) {}
  std::optional<T5DenseActDense> dense_act_;
  std::optional<T5DenseGatedActDense> gated_dense_act_;
  T5LayerNorm layer_norm_;
};

struct T5LayerSelfAttention {
  T5Attention self_attention;
  T5LayerNorm layer_norm;
};

struct T5LayerCrossAttention {
  T5Attention enc_dec_attention;
  T5LayerNorm layer_norm;
};

class T5Block {
 public:
  static Result<T5Block> load(bool has_relative_attention_bias, bool decoder,
                              const WeightSource& source, const Config& config);

  T5LayerSelfAttention self_attn;
  std::optional<T5LayerCrossAttention> cross_attn;  // decoder blocks only
  T5LayerFF ff;

 private:
  T5Block(T5LayerSelfAttention self, std::optional<T5LayerCrossAttention> cross, T5LayerFF ff)
      : self_attn(std::move(self)), cross_attn(std::move(cross)), ff(std::move(ff)) {}
};

class T5Stack {
 public:
  static Result<T5Stack> load(bool decoder, const WeightSource& source,
                              std::shared_ptr<const Tensor> shared, const Config& config);

  // input_ids: B × S of 32-bit ids below the vocabulary size;
  // encoder_hidden_states: B × S_enc × D, required when the blocks have
  // cross-attention. Returns B × S × D.
  Result<Tensor> forward(const Tensor& input_ids, const Tensor* encoder_hidden_states);

  void clear_kv_cache();

  std::vector<T5Block>& blocks() { return block_; }
  const std::vector<T5Block>& blocks() const { return block_; }

 private:
  T5Stack(std::vector<T5Block> block, std::shared_ptr<const Tensor> shared, T5LayerNorm norm)
      : block_(std::move(block)), shared_(std::move(shared)), final_layer_norm_(std::move(norm)) {}

  std::vector<T5Block> block_;
  std::shared_ptr<const Tensor> shared_;  // V × D, held by the model and both stacks
  T5LayerNorm final_layer_norm_;
};

class T5ForConditionalGeneration {
 public:
  static Result<T5ForConditionalGeneration> load(const WeightSource& source, const Config& config);

  // Logits (B × V) of the last position of decoder_input_ids (B × S) given
  // the encoder output (B × S_enc × D); the decoder caches advance by S.
  Result<Tensor> decode(const Tensor& decoder_input_ids, const Tensor& encoder_output);

  // Row b of every decoder cache becomes old row indices[b]. Blocks are
  // reordered in turn: a failure in one leaves the earlier ones reordered.
  Result<void> reorder_kv_cache(const Tensor& indices);

  T5Stack& encoder() { return encoder_; }
  T5Stack& decoder() { return decoder_; }
  std::size_t d_model() const { return d_model_; }
  bool tie_word_embeddings() const { return tie_word_embeddings_; }
  Device device() const { return device_; }

 private:
  T5ForConditionalGeneration(T5Stack encoder, T5Stack decoder, std::optional<Linear> lm_head,
                             std::shared_ptr<const Tensor> shared)
      : encoder_(std::move(encoder)), decoder_(std::move(decoder)), lm_head_(std::move(lm_head)),
        shared_(std::move(shared)) {}

  T5Stack encoder_;
  T5Stack decoder_;
  std::size_t d_model_ = 0;
  bool tie_word_embeddings_ = true;
  std::optional<Linear> lm_head_;
  std::shared_ptr<const Tensor> shared_;
  Device device_ = Device::Cpu;
};

}  // namespace vanterol_qorin::network
