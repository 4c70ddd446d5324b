/*
 * Loads a T5 encoder-decoder from named weights and runs it as a text generator on top of the
 * tensor operations. Loading walks down from the model to two stacks, their blocks and the layers
 * inside, and both stacks share one embedding table. A call to decode sends ids through the
 * decoder stack with the encoder's output and returns scores for the last position. With caching
 * on, each decoder self-attention keeps the keys and values of earlier calls, so later calls pass
 * just the new ids, and the cache has to be cleared before an unrelated sequence starts. Errors
 * travel upward as Result values, and QORIN_ASSIGN returns at the first one.
 */
#include "vanterol/qorin/network/t5_cached.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vanterol_qorin::network {
namespace {

// Binds the value of a Result expression or returns its error.
#define QORIN_ASSIGN(var, expr)                                                 \
  auto var##_result = (expr);                                                   \
  if (!var##_result) return tl::make_unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

// Truncation toward zero into 32 bits, saturating: NaN and negatives give 0.
std::uint32_t saturating_u32(float value) {
  // The comparison is negated so that NaN, for which every ordering test is false, leaves here
  // too; converting NaN or a value of -1 or less to an unsigned type is undefined.
  if (!(value > 0.0f)) return 0;
  // As a float this constant rounds to 2^32, so whatever passes the test is below 2^32 and the
  // cast is in range.
  if (value >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

// The causal mask of S positions: 1 where the key lies after the query.
Result<Tensor> causal_mask(std::size_t positions) {
  // For three positions the rows become 0 1 1, 0 0 1 and 0 0 0. The diagonal stays 0, so each
  // query keeps at least its own key and the softmax never meets a row that is masked throughout.
  std::vector<std::uint8_t> mask(positions * positions, 0);
  for (std::size_t i = 0; i < positions; ++i)
    for (std::size_t j = i + 1; j < positions; ++j) mask[i * positions + j] = 1;
  return Tensor::from_u8({positions, positions}, std::move(mask));
}

}  // namespace

Result<Tensor> Linear::forward(const Tensor& x) const {
  // The leading axes of x pass through unchanged and its last axis must equal the weight's second
  // dimension, which matmul_transposed checks.
  if (x.rank() < 2 || x.rank() > 4) {
    return fail("linear: input of shape " + shape_string(x.shape()) + " is not of rank 2 to 4");
  }
  // The out × in weight is read in place as its in × out transpose.
  return matmul_transposed(x, weight_);
}

Result<Linear> linear_no_bias(std::size_t in_dim, std::size_t out_dim, const WeightSource& source) {
  QORIN_ASSIGN(weight, source.get({out_dim, in_dim}, "weight"));
  return Linear(std::move(weight));
}

Result<T5LayerNorm> T5LayerNorm::load(std::size_t size, double eps, const WeightSource& source) {
  QORIN_ASSIGN(weight, source.get({size}, "weight"));
  return T5LayerNorm(std::move(weight), eps);
}

// Divides each last-axis row by its root mean square and scales it by the learned weight; no mean
// is subtracted and no bias added. The row [3, 4] has mean square 12.5 and root 3.54, so it
// becomes about [0.85, 1.13] before the weight.
Result<Tensor> T5LayerNorm::forward(const Tensor& x) const {
  QORIN_ASSIGN(x32, to_f32(x));
  QORIN_ASSIGN(squares, sqr(x32));
  QORIN_ASSIGN(variance, mean_last_keepdim(squares));
  // The epsilon goes in under the root, so with a positive epsilon a row of zeros divides to 0 and
  // not to NaN.
  QORIN_ASSIGN(shifted, add_scalar(variance, variance_epsilon_));
  QORIN_ASSIGN(root, sqrt(shifted));
  QORIN_ASSIGN(y, div(x32, root));
  return mul(y, weight_);
}

// Non-zero mask entries take on_true. Because where does not broadcast, the mask must already have
// the full shape of on_false.
Result<Tensor> masked_fill(const Tensor& on_false, const Tensor& mask, float on_true) {
  QORIN_ASSIGN(fill, Tensor::full(mask.shape(), on_true));
  return where(mask, fill, on_false);
}

// Row i holds the buckets of query q_start + i against keys 0 to key_len - 1. With 32 buckets and
// max_distance 128, half is 16, exact is 8 and m is 16. A key 5 before the query gets bucket 5;
// one 20 before gets 8 + trunc(8 · ln 2.5 / ln 16) = 10, and one 20 after gets 26. At distance 128
// the sum is 16, which clamps to 15.
Result<Tensor> relative_position_buckets(std::uint32_t q_start, std::uint32_t q_end,
                                         std::uint32_t key_len, std::uint32_t num_buckets,
                                         std::uint64_t max_distance) {
  // Equal bounds are allowed and give zero rows; reversed bounds would wrap the unsigned row
  // count.
  if (q_end < q_start) return fail("relative position buckets: query range ends before it starts");
  const std::uint32_t half = num_buckets / 2;
  const std::uint32_t exact = half / 2;
  // With fewer than four buckets exact is 0, so these float quotients turn infinite or NaN; the
  // logarithmic part then comes out as NaN, which saturating_u32 maps to 0.
  const float m = static_cast<float>(max_distance) / static_cast<float>(exact);
  const float log_m = std::log(m);
  // Logarithmic part of a distance at or beyond `exact`.
  auto log_part = [&](std::uint32_t d) {
    const float a = static_cast<float>(d) / static_cast<float>(exact);
    const float r = std::log(a) / log_m;
    return saturating_u32(static_cast<float>(half - exact) * r);
  };
  // The sums are taken in 64 bits: a saturated logarithmic part must clamp to
  // the last bucket, not wrap around to a small one.
  auto clamp_to = [](std::uint64_t value, std::uint64_t cap) {
    return static_cast<std::uint32_t>(std::min(value, cap));
  };
  // Both caps wrap to a huge value when their count is 0, which is why the uses below test for 0
  // and put 0 in place of the cap.
  const std::uint64_t last_after = static_cast<std::uint64_t>(num_buckets) - 1;
  const std::uint64_t last_before = static_cast<std::uint64_t>(half) - 1;
  const std::size_t rows = q_end - q_start;
  std::vector<std::uint32_t> buckets;
  buckets.reserve(rows * key_len);
  for (std::uint32_t i = q_start; i < q_end; ++i) {
    for (std::uint32_t j = 0; j < key_len; ++j) {
      std::uint32_t bucket;
      // Keys after the query use the upper half of the buckets. Distance 0 falls to the other
      // branch and gets bucket 0 when exact is above 0.
      if (i < j) {
        const std::uint32_t d = j - i;
        bucket = d < exact ? half + d
                           : clamp_to(std::uint64_t{exact} + half + log_part(d),
                                      num_buckets == 0 ? 0 : last_after);
      } else {
        const std::uint32_t d = i - j;
        bucket = d < exact ? d
                           : clamp_to(std::uint64_t{exact} + log_part(d), half == 0 ? 0 : last_before);
      }
      buckets.push_back(bucket);
    }
  }
  return Tensor::from_u32({rows, key_len}, std::move(buckets));
}

// The projections work at num_heads · d_kv, which need not equal d_model; o maps the result back.
// The bias table has one row per bucket and one column per head and is read just when the caller
// asks for it.
Result<T5Attention> T5Attention::load(bool has_relative_attention_bias, bool decoder,
                                      const WeightSource& source, const Config& config) {
  const std::size_t d_model = config.d_model;
  const std::size_t inner_dim = config.num_heads * config.d_kv;
  QORIN_ASSIGN(q, linear_no_bias(d_model, inner_dim, source.push_prefix("q")));
  QORIN_ASSIGN(k, linear_no_bias(d_model, inner_dim, source.push_prefix("k")));
  QORIN_ASSIGN(v, linear_no_bias(d_model, inner_dim, source.push_prefix("v")));
  QORIN_ASSIGN(o, linear_no_bias(inner_dim, d_model, source.push_prefix("o")));
  T5Attention attention(std::move(q), std::move(k), std::move(v), std::move(o));
  if (has_relative_attention_bias) {
    QORIN_ASSIGN(bias, source.push_prefix("relative_attention_bias")
                           .get({config.relative_attention_num_buckets, config.num_heads}, "weight"));
    attention.relative_attention_bias_ = std::move(bias);
  }
  attention.num_heads_ = config.num_heads;
  attention.d_kv_ = config.d_kv;
  attention.relative_attention_num_buckets_ =
      static_cast<std::uint32_t>(config.relative_attention_num_buckets);
  attention.relative_attention_max_distance_ = config.relative_attention_max_distance;
  attention.inner_dim_ = inner_dim;
  // Both conditions are needed: an attention loaded for the encoder never caches, whatever the
  // configuration says.
  attention.use_cache_ = decoder && config.use_cache;
  return attention;
}

// Self-attention when key_value_states is null, cross-attention otherwise. The bias that was added
// to the scores is handed back, so the next block can reuse it without computing it again.
Result<AttentionOutput> T5Attention::forward(const Tensor& xs, const Tensor* position_bias,
                                             const Tensor* key_value_states, const Tensor* mask) {
  const Tensor& kv_input = key_value_states ? *key_value_states : xs;
  QORIN_ASSIGN(b, xs.dim(0));
  QORIN_ASSIGN(q_len, xs.dim(1));
  QORIN_ASSIGN(k_len, kv_input.dim(1));

  QORIN_ASSIGN(q_proj, q_.forward(xs));
  QORIN_ASSIGN(k_proj, k_.forward(kv_input));
  QORIN_ASSIGN(v_proj, v_.forward(kv_input));

  // Splits the last axis into heads, then swaps to B × heads × positions × d_kv, so that heads
  // count as a leading batch axis in the products below.
  QORIN_ASSIGN(q_heads, q_proj.reshape({b, q_len, num_heads_, d_kv_}));
  QORIN_ASSIGN(q, transpose(q_heads, 1, 2));
  QORIN_ASSIGN(k_heads, k_proj.reshape({b, k_len, num_heads_, d_kv_}));
  QORIN_ASSIGN(k_new, transpose(k_heads, 1, 2));
  QORIN_ASSIGN(v_heads, v_proj.reshape({b, k_len, num_heads_, d_kv_}));
  QORIN_ASSIGN(v_new, transpose(v_heads, 1, 2));

  Tensor k = std::move(k_new);
  Tensor v = std::move(v_new);
  // Cross-attention never enters here: its keys and values are projected again from the encoder
  // states on each call.
  if (use_cache_ && !key_value_states) {
    if (kv_cache_) {
      // The cached part must come first, because a key's index along axis 2 is its position in the
      // sequence. Three cached positions and one new one give four keys.
      const Tensor keys[] = {kv_cache_->first, k};
      const Tensor values[] = {kv_cache_->second, v};
      QORIN_ASSIGN(k_all, cat(keys, 2));
      QORIN_ASSIGN(v_all, cat(values, 2));
      k = std::move(k_all);
      v = std::move(v_all);
    }
    // Stored now: the cache keeps this call's positions even if a later step fails.
    kv_cache_.emplace(k, v);
  }
  // Counts cached and new keys together, so it can exceed q_len.
  const std::size_t total = k.shape()[2];

  // Scores are not scaled by the head width: T5's initialisation absorbs it.
  QORIN_ASSIGN(scores_raw, matmul_transposed(q, k));
  Tensor scores = std::move(scores_raw);

  // The mask is square in this call's positions and is repeated over batch and heads to match the
  // scores. It fits only if total equals q_len, so with caching an input of two or more positions
  // has to be the first one after a clear. Minus infinity becomes a weight of exactly 0 in the
  // softmax.
  if (mask) {
    QORIN_ASSIGN(m1, unsqueeze(*mask, 0));
    QORIN_ASSIGN(m2, unsqueeze(m1, 0));
    const std::size_t reps[] = {b, num_heads_, 1, 1};
    QORIN_ASSIGN(full_mask, repeat(m2, reps));
    QORIN_ASSIGN(masked, masked_fill(scores, full_mask, -std::numeric_limits<float>::infinity()));
    scores = std::move(masked);
  }

  std::optional<Tensor> bias_out;
  // A bias from an earlier block replaces the table lookup. Its batch axis is 1, so add broadcasts
  // it over the batch.
  if (position_bias) {
    QORIN_ASSIGN(with_bias, add(scores, *position_bias));
    scores = std::move(with_bias);
    bias_out = *position_bias;
  } else if (relative_attention_bias_) {
    // Bucket positions are 32-bit, so a longer key range is refused before the narrowing cast.
    if (total > std::numeric_limits<std::uint32_t>::max()) return fail("attention: too many key positions");
    const auto key_len = static_cast<std::uint32_t>(total);
    // With a cache the queries are the last q_len positions: four cached and one new give key_len
    // 5 and q_start 4, hence a single row of buckets. Without a cache the rows start at 0.
    const std::uint32_t q_start = use_cache_ ? key_len - static_cast<std::uint32_t>(q_len) : 0;
    QORIN_ASSIGN(buckets, relative_position_buckets(q_start, key_len, key_len,
                                                    relative_attention_num_buckets_,
                                                    relative_attention_max_distance_));
    // The lookup yields queries × keys × heads; the permutation moves heads to the front and
    // unsqueeze adds the batch axis, to line up with the scores.
    QORIN_ASSIGN(looked_up, embedding(buckets, *relative_attention_bias_));
    const std::size_t order[] = {2, 0, 1};
    QORIN_ASSIGN(per_head, permute(looked_up, order));
    QORIN_ASSIGN(bias4, unsqueeze(per_head, 0));
    QORIN_ASSIGN(bias, to_f32(bias4));
    QORIN_ASSIGN(with_bias, add(scores, bias));
    scores = std::move(with_bias);
    bias_out = std::move(bias);
  }

  QORIN_ASSIGN(weights, softmax_last(scores));
  QORIN_ASSIGN(context, matmul(weights, v));
  // Positions must come before heads again, so that the reshape joins the heads of one position
  // and does not mix positions.
  QORIN_ASSIGN(context_t, transpose(context, 1, 2));
  QORIN_ASSIGN(merged, context_t.reshape({b, q_len, inner_dim_}));
  QORIN_ASSIGN(output, o_.forward(merged));
  return AttentionOutput{std::move(output), std::move(bias_out)};
}

// Rebuilds the cached batch in the order of indices, which may repeat or drop entries: [0, 0, 2]
// continues entry 0 twice and drops entry 1. Both selections finish before the cache is replaced,
// so an error leaves it as it was. An empty cache counts as success.
Result<void> T5Attention::reorder_kv_cache(const Tensor& indices) {
  if (!kv_cache_) return {};
  QORIN_ASSIGN(keys, index_select(kv_cache_->first, indices));
  QORIN_ASSIGN(values, index_select(kv_cache_->second, indices));
  kv_cache_.emplace(std::move(keys), std::move(values));
  return {};
}

ActivationFunction activation_function(Activation activation) {
  switch (activation) {
    case Activation::Gelu:
      return ActivationFunction::GeluErf;
    case Activation::NewGelu:
    case Activation::GeluPytorchTanh:
      return ActivationFunction::GeluTanh;
    case Activation::Relu:
      return ActivationFunction::Relu;
    case Activation::Relu2:
      return ActivationFunction::Relu2;
    case Activation::Relu6:
      return ActivationFunction::Relu6;
    case Activation::Silu:
    case Activation::Swish:
      return ActivationFunction::Silu;
    case Activation::Sigmoid:
      return ActivationFunction::Sigmoid;
    case Activation::HardSigmoid:
      return ActivationFunction::HardSigmoid;
    case Activation::HardSwish:
      return ActivationFunction::HardSwish;
    case Activation::Swiglu:
      return ActivationFunction::Swiglu;
  }
  // Reached only by a value that matches none of the cases.
  return ActivationFunction::GeluErf;
}

Result<Tensor> T5DenseActDense::forward(const Tensor& x) const {
  QORIN_ASSIGN(h, wi_.forward(x));
  QORIN_ASSIGN(a, activate(h, activation_function(act_)));
  return wo_.forward(a);
}

// Only the wi_0 branch goes through the activation; it then scales the plain wi_1 branch element
// by element before wo projects back.
Result<Tensor> T5DenseGatedActDense::forward(const Tensor& x) const {
  QORIN_ASSIGN(h0, wi_0_.forward(x));
  QORIN_ASSIGN(gate, activate(h0, activation_function(act_)));
  QORIN_ASSIGN(h1, wi_1_.forward(x));
  QORIN_ASSIGN(h, mul(gate, h1));
  return wo_.forward(h);
}

// Fills exactly one of the two dense members, and forward depends on that when it picks the one to
// call.
Result<T5LayerFF> T5LayerFF::load(const WeightSource& source, const Config& config) {
  const std::size_t d_model = config.d_model;
  const std::size_t d_ff = config.d_ff;
  QORIN_ASSIGN(norm, T5LayerNorm::load(d_model, config.layer_norm_epsilon,
                                       source.push_prefix("layer_norm")));
  T5LayerFF layer(std::move(norm));
  const WeightSource dense = source.push_prefix("DenseReluDense");
  const Activation act = config.feed_forward_proj.activation;
  if (config.feed_forward_proj.gated) {
    QORIN_ASSIGN(wi_0, linear_no_bias(d_model, d_ff, dense.push_prefix("wi_0")));
    QORIN_ASSIGN(wi_1, linear_no_bias(d_model, d_ff, dense.push_prefix("wi_1")));
    QORIN_ASSIGN(wo, linear_no_bias(d_ff, d_model, dense.push_prefix("wo")));
    layer.gated_dense_act_.emplace(std::move(wi_0), std::move(wi_1), std::move(wo), act);
  } else {
    QORIN_ASSIGN(wi, linear_no_bias(d_model, d_ff, dense.push_prefix("wi")));
    QORIN_ASSIGN(wo, linear_no_bias(d_ff, d_model, dense.push_prefix("wo")));
    layer.dense_act_.emplace(std::move(wi), std::move(wo), act);
  }
  return layer;
}

// The norm applies to the branch input alone; x itself is added back unnormalised.
Result<Tensor> T5LayerFF::forward(const Tensor& x) const {
  QORIN_ASSIGN(n, layer_norm_.forward(x));
  QORIN_ASSIGN(y, dense_act_ ? dense_act_->forward(n) : gated_dense_act_->forward(n));
  return add(x, y);
}

Result<T5Block> T5Block::load(bool has_relative_attention_bias, bool decoder,
                              const WeightSource& source, const Config& config) {
  const WeightSource layer = source.push_prefix("layer");
  const WeightSource self = layer.push_prefix("0");
  QORIN_ASSIGN(self_attention, T5Attention::load(has_relative_attention_bias, decoder,
                                                 self.push_prefix("SelfAttention"), config));
  QORIN_ASSIGN(self_norm, T5LayerNorm::load(config.d_model, config.layer_norm_epsilon,
                                            self.push_prefix("layer_norm")));
  std::optional<T5LayerCrossAttention> cross;
  // Cross-attention depends on the configuration, while the decoder argument just reaches the
  // attentions, where it helps to decide on caching. The model loader sets the two alike.
  if (config.is_decoder) {
    const WeightSource c = layer.push_prefix("1");
    QORIN_ASSIGN(enc_dec, T5Attention::load(false, decoder, c.push_prefix("EncDecAttention"), config));
    QORIN_ASSIGN(cross_norm, T5LayerNorm::load(config.d_model, config.layer_norm_epsilon,
                                               c.push_prefix("layer_norm")));
    cross.emplace(T5LayerCrossAttention{std::move(enc_dec), std::move(cross_norm)});
  }
  // Layers are numbered by place in the weights, so the feed-forward part is number 2 after a
  // cross-attention and number 1 without it.
  QORIN_ASSIGN(ff, T5LayerFF::load(layer.push_prefix(cross ? "2" : "1"), config));
  return T5Block(T5LayerSelfAttention{std::move(self_attention), std::move(self_norm)},
                 std::move(cross), std::move(ff));
}

Result<T5Stack> T5Stack::load(bool decoder, const WeightSource& source,
                              std::shared_ptr<const Tensor> shared, const Config& config) {
  std::vector<T5Block> blocks;
  const WeightSource block_source = source.push_prefix("block");
  for (std::uint64_t i = 0; i < config.num_layers; ++i) {
    // Only block 0 loads a relative bias table; the later blocks take its bias through forward.
    QORIN_ASSIGN(block, T5Block::load(i == 0, decoder, block_source.push_prefix(i), config));
    blocks.push_back(std::move(block));
  }
  QORIN_ASSIGN(norm, T5LayerNorm::load(config.d_model, config.layer_norm_epsilon,
                                       source.push_prefix("final_layer_norm")));
  return T5Stack(std::move(blocks), std::move(shared), std::move(norm));
}

Result<Tensor> T5Stack::forward(const Tensor& input_ids, const Tensor* encoder_hidden_states) {
  if (input_ids.rank() != 2) {
    return fail("stack: input ids of shape " + shape_string(input_ids.shape()) + " are not B × S");
  }
  const std::size_t positions = input_ids.shape()[1];
  // Embeddings are not scaled by the model width.
  QORIN_ASSIGN(embedded, embedding(input_ids, *shared_));
  Tensor h = std::move(embedded);
  // Empty for the first block, which makes it compute the bias.
  std::optional<Tensor> position_bias;
  for (T5Block& block : block_) {
    std::optional<Tensor> mask;
    // A single position needs no mask, since each key, cached or new, lies at or before it.
    if (block.cross_attn && positions >= 2) {
      QORIN_ASSIGN(causal, causal_mask(positions));
      mask = std::move(causal);
    }
    QORIN_ASSIGN(n, block.self_attn.layer_norm.forward(h));
    QORIN_ASSIGN(self, block.self_attn.self_attention.forward(
                           n, position_bias ? &*position_bias : nullptr, nullptr,
                           mask ? &*mask : nullptr));
    QORIN_ASSIGN(h1, add(h, self.output));
    h = std::move(h1);
    if (block.cross_attn) {
      if (!encoder_hidden_states) return fail("stack: cross-attention needs the encoder hidden states");
      QORIN_ASSIGN(cn, block.cross_attn->layer_norm.forward(h));
      // Passes neither bias nor mask, so each decoder position sees all encoder positions.
      QORIN_ASSIGN(cross, block.cross_attn->enc_dec_attention.forward(cn, nullptr,
                                                                      encoder_hidden_states, nullptr));
      QORIN_ASSIGN(h2, add(h, cross.output));
      h = std::move(h2);
    }
    QORIN_ASSIGN(h3, block.ff.forward(h));
    h = std::move(h3);
    // Each attention returns the bias it was given, so the first block's result reaches the last
    // one.
    position_bias = std::move(self.position_bias);
  }
  return final_layer_norm_.forward(h);
}

void T5Stack::clear_kv_cache() {
  for (T5Block& block : block_) {
    block.self_attn.self_attention.clear_kv_cache();
    if (block.cross_attn) block.cross_attn->enc_dec_attention.clear_kv_cache();
  }
}

Result<T5ForConditionalGeneration> T5ForConditionalGeneration::load(const WeightSource& source,
                                                                    const Config& config) {
  if (!config.is_encoder_decoder) return fail("assertion failed: cfg.is_encoder_decoder");
  const Shape table_shape{config.vocab_size, config.d_model};
  // Some weight files hold the table only under the decoder's own name, so that is the fallback.
  const WeightSource table_source = source.contains_tensor("shared.weight")
                                        ? source.push_prefix("shared")
                                        : source.push_prefix("decoder").push_prefix("embed_tokens");
  QORIN_ASSIGN(table, table_source.get(table_shape, "weight"));
  auto shared = std::make_shared<const Tensor>(std::move(table));

  // Each stack gets its own copy of the configuration. The flags set here decide whether its
  // blocks have cross-attention and may cache, and the decoder takes its own layer count if one is
  // given.
  Config encoder_config = config;
  encoder_config.is_decoder = false;
  encoder_config.use_cache = false;
  encoder_config.is_encoder_decoder = false;
  QORIN_ASSIGN(encoder, T5Stack::load(false, source.push_prefix("encoder"), shared, encoder_config));

  Config decoder_config = config;
  decoder_config.is_decoder = true;
  decoder_config.is_encoder_decoder = false;
  decoder_config.num_layers = config.num_decoder_layers.value_or(config.num_layers);
  QORIN_ASSIGN(decoder, T5Stack::load(true, source.push_prefix("decoder"), shared, decoder_config));

  std::optional<Linear> lm_head;
  if (!config.tie_word_embeddings) {
    QORIN_ASSIGN(head, linear_no_bias(config.d_model, config.vocab_size, source.push_prefix("lm_head")));
    lm_head = std::move(head);
  }
  T5ForConditionalGeneration model(std::move(encoder), std::move(decoder), std::move(lm_head),
                                   std::move(shared));
  model.d_model_ = config.d_model;
  model.tie_word_embeddings_ = config.tie_word_embeddings;
  model.device_ = source.device();
  return model;
}

// Turns B × S ids into B × vocabulary scores. Each call also extends the self-attention caches
// when caching is on.
Result<Tensor> T5ForConditionalGeneration::decode(const Tensor& decoder_input_ids,
                                                  const Tensor& encoder_output) {
  QORIN_ASSIGN(out, decoder_.forward(decoder_input_ids, &encoder_output));
  QORIN_ASSIGN(positions, out.dim(1));
  // Without this test, positions - 1 would wrap around.
  if (positions == 0) return fail("decode: no decoder positions");
  QORIN_ASSIGN(last, select(out, 1, positions - 1));
  // Only the last position reaches the head.
  const double scale = tie_word_embeddings_ ? 1.0 / std::sqrt(static_cast<double>(d_model_)) : 1.0;
  // The factor applies only to tied embeddings: a d_model of 1024 gives 1/32, and an untied head
  // gets 1.
  QORIN_ASSIGN(scaled, mul_scalar(last, scale));
  if (lm_head_) return lm_head_->forward(scaled);
  // The embedding table is vocabulary × d_model, so reading it as its transpose gives one score
  // per vocabulary entry.
  return matmul_transposed(scaled, *shared_);
}

// Applies the same indices to each block so that all caches describe the same sequences. The first
// error ends the walk, with the blocks before it already reordered.
Result<void> T5ForConditionalGeneration::reorder_kv_cache(const Tensor& indices) {
  for (T5Block& block : decoder_.blocks()) {
    auto self = block.self_attn.self_attention.reorder_kv_cache(indices);
    if (!self) return self;
    if (block.cross_attn) {
      auto cross = block.cross_attn->enc_dec_attention.reorder_kv_cache(indices);
      if (!cross) return cross;
    }
  }
  return {};
}

}  // namespace vanterol_qorin::network
