// Synthetic T5 models for tests and benchmarks: random weights under the T5
// tensor names, from a fixed-seed generator so that every platform builds
// the same model, written as "model.safetensors" + "config.json".
//
// Header-only so that the benchmarks can include it without a library of
// their own.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vanterol/qorin/formats/config.h"
#include "vanterol/qorin/formats/safetensors.h"
#include "vanterol/qorin/network/t5_cached.h"
#include "vanterol/qorin/network/weight_source.h"

namespace vanterol_qorin::test_support {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::network;

// splitmix64: small, fast and the same everywhere.
class SplitMix64 {
 public:
  // The first output already uses a stepped state, so the seed itself is never mixed directly and
  // a seed of 0 works like any other.
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned addition wraps at 2^64 by definition, and the odd step makes the state visit all
    // 2^64 values before it repeats.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  float symmetric() { return static_cast<float>(next() >> 40) / 8388608.0f - 1.0f; }

 private:
  std::uint64_t state_;
};

// The defaults give a tiny model whose attention width, 3 heads times 4, is 12 while d_model is
// 16. Code that confuses the two widths therefore meets mismatched shapes instead of passing by
// luck.
struct T5FixtureOptions {
  std::uint64_t vocab_size = 48;
  std::uint64_t d_model = 16;
  std::uint64_t d_kv = 4;
  std::uint64_t d_ff = 24;
  std::uint64_t num_heads = 3;
  std::uint64_t num_layers = 2;
  // When empty, the decoder gets num_layers blocks and the key is left out of the config JSON.
  std::optional<std::uint64_t> num_decoder_layers;
  std::uint64_t num_buckets = 8;
  std::uint64_t max_distance = 20;
  std::string feed_forward_proj = "gated-gelu";
  bool tie_word_embeddings = true;
  bool is_encoder_decoder = true;
  bool use_cache = true;
  // Name the table "decoder.embed_tokens.weight" instead of "shared.weight".
  bool embedding_as_decoder_embed_tokens = false;
  // Only labels each write item; the values handed to the writer are floats whichever type is
  // chosen.
  SafetensorsDType dtype = SafetensorsDType::F32;
  std::uint64_t seed = 1;

  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: "gated-gelu" gives 0 and "relu" gives npos.
  bool gated() const { return feed_forward_proj.rfind("gated-", 0) == 0; }
  std::uint64_t decoder_layers() const { return num_decoder_layers.value_or(num_layers); }
};

// Builds the JSON by plain concatenation. Each entry ends in a comma and a space, and the last
// literal closes the object, so new entries must go before it. feed_forward_proj is pasted in
// unescaped and must hold no quote or backslash.
inline std::string t5_fixture_config_json(const T5FixtureOptions& o) {
  std::string j = "{";
  auto num = [&](const char* key, std::uint64_t v) { j += "\"" + std::string(key) + "\": " + std::to_string(v) + ", "; };
  num("vocab_size", o.vocab_size);
  num("d_model", o.d_model);
  num("d_kv", o.d_kv);
  num("d_ff", o.d_ff);
  num("num_layers", o.num_layers);
  if (o.num_decoder_layers) num("num_decoder_layers", *o.num_decoder_layers);
  num("num_heads", o.num_heads);
  num("relative_attention_num_buckets", o.num_buckets);
  num("relative_attention_max_distance", o.max_distance);
  j += "\"dropout_rate\": 0.1, \"layer_norm_epsilon\": 1e-6, \"initializer_factor\": 1.0, ";
  j += "\"feed_forward_proj\": \"" + o.feed_forward_proj + "\", ";
  // The std::string wrapper is needed because a literal plus the chosen "true" or "false" would
  // add two pointers, which does not compile.
  j += std::string("\"tie_word_embeddings\": ") + (o.tie_word_embeddings ? "true" : "false") + ", ";
  j += std::string("\"is_encoder_decoder\": ") + (o.is_encoder_decoder ? "true" : "false") + ", ";
  j += std::string("\"use_cache\": ") + (o.use_cache ? "true" : "false") + ", ";
  j += "\"model_type\": \"t5\", \"pad_token_id\": 0, \"eos_token_id\": 1, \"decoder_start_token_id\": 0}";
  return j;
}

// Turns a parse error into an exception, so callers get a plain Config and a broken fixture stops
// the test at once.
inline Config t5_fixture_config(const T5FixtureOptions& o) {
  auto config = Config::from_json(t5_fixture_config_json(o));
  if (!config) throw std::runtime_error("fixture config: " + config.error().to_string());
  return *config;
}

// Every tensor of the model contract, in load order, with random values.
inline std::vector<SafetensorsWriteItem> t5_fixture_tensors(const T5FixtureOptions& o) {
  // One generator feeds the tensors in turn, so adding, resizing or reordering a tensor changes
  // the values of those after it, even with the same seed.
  SplitMix64 rng(o.seed);
  std::vector<SafetensorsWriteItem> items;
  // Fills a tensor with values spread by `scale` around `offset`. The shape is moved into the item
  // only after its product has sized the values: {48, 16} gives 768 floats.
  auto add = [&](std::string name, std::vector<std::uint64_t> shape, float scale, float offset) {
    std::uint64_t n = 1;
    for (auto d : shape) n *= d;
    std::vector<float> values(n);
    for (auto& v : values) v = offset + scale * rng.symmetric();
    items.push_back({std::move(name), o.dtype, std::move(shape), std::move(values)});
  };
  const std::uint64_t inner = o.num_heads * o.d_kv;
  // Scaling by one over the root of the input width keeps a weighted sum from growing as the model
  // widens. With d_model 16 the weights lie within 0.25 of zero.
  const float in_scale = 1.0f / std::sqrt(static_cast<float>(o.d_model));
  add(o.embedding_as_decoder_embed_tokens ? "decoder.embed_tokens.weight" : "shared.weight",
      {o.vocab_size, o.d_model}, 1.0f, 0.0f);
  // Shapes are {output, input}: q, k and v go from d_model to the attention width and o goes back,
  // so o is scaled by that inner width instead.
  auto attention = [&](const std::string& p, bool bias) {
    for (const char* w : {"q", "k", "v"}) add(p + "." + w + ".weight", {inner, o.d_model}, in_scale, 0);
    add(p + ".o.weight", {o.d_model, inner}, 1.0f / std::sqrt(static_cast<float>(inner)), 0);
    if (bias) add(p + ".relative_attention_bias.weight", {o.num_buckets, o.num_heads}, 0.5f, 0);
  };
  // Norm weights are centred on 1 with a spread of 0.2, so none comes near zero and wipes out a
  // channel.
  auto norm = [&](const std::string& prefix) { add(prefix + ".weight", {o.d_model}, 0.2f, 1.0f); };
  // The loop variable is a std::string, so that == compares text and + joins it; with a const
  // char* neither would work here.
  for (const std::string stack : {"encoder", "decoder"}) {
    const bool decoder = stack == "decoder";
    const std::uint64_t layers = decoder ? o.decoder_layers() : o.num_layers;
    for (std::uint64_t i = 0; i < layers; ++i) {
      const std::string b = stack + ".block." + std::to_string(i) + ".layer.";
      // Only block 0 of each stack carries the relative position table; later blocks get no such
      // tensor.
      attention(b + "0.SelfAttention", i == 0);
      norm(b + "0.layer_norm");
      if (decoder) {
        attention(b + "1.EncDecAttention", false);
        norm(b + "1.layer_norm");
      }
      // Cross-attention takes sub-layer 1 in the decoder and pushes the feed-forward to 2; in the
      // encoder the feed-forward is 1.
      const std::string f = b + (decoder ? "2" : "1");
      norm(f + ".layer_norm");
      const std::string d = f + ".DenseReluDense.";
      if (o.gated()) {
        add(d + "wi_0.weight", {o.d_ff, o.d_model}, in_scale, 0);
        add(d + "wi_1.weight", {o.d_ff, o.d_model}, in_scale, 0);
      } else {
        add(d + "wi.weight", {o.d_ff, o.d_model}, in_scale, 0);
      }
      add(d + "wo.weight", {o.d_model, o.d_ff}, 1.0f / std::sqrt(static_cast<float>(o.d_ff)), 0);
    }
    norm(stack + ".final_layer_norm");
  }
  // With tied embeddings no head tensor is written. Being last, the head leaves the other tensors'
  // values the same either way.
  if (!o.tie_word_embeddings) add("lm_head.weight", {o.vocab_size, o.d_model}, in_scale, 0);
  return items;
}

// Taking the items separately lets a test overwrite chosen weights between generation and
// serialisation, as the bigram model does.
inline std::vector<std::uint8_t> t5_fixture_bytes(const std::vector<SafetensorsWriteItem>& items) {
  auto bytes = write_safetensors(items);
  if (!bytes) throw std::runtime_error("fixture tensors: " + bytes.error().to_string());
  return *bytes;
}

inline std::vector<std::uint8_t> t5_fixture_bytes(const T5FixtureOptions& o) {
  return t5_fixture_bytes(t5_fixture_tensors(o));
}

inline WeightSource t5_fixture_source(const std::vector<std::uint8_t>& bytes) {
  auto st = Safetensors::from_bytes(bytes);
  if (!st) throw std::runtime_error("fixture tensors: " + st.error().to_string());
  return WeightSource(std::move(*st));
}

// Takes the path of a saved model in memory: tensors to bytes, bytes to a weight source, then
// loading beside a config parsed from JSON. Both halves come from the same options, so shapes and
// config agree.
inline T5ForConditionalGeneration t5_fixture_model(const T5FixtureOptions& o) {
  auto model = T5ForConditionalGeneration::load(t5_fixture_source(t5_fixture_bytes(o)), t5_fixture_config(o));
  if (!model) throw std::runtime_error("fixture model: " + model.error().to_string());
  return std::move(*model);
}

// Writes "model.safetensors" and "config.json" into `dir` (created if needed).
inline void write_t5_fixture_dir(const std::filesystem::path& dir, const T5FixtureOptions& o) {
  std::filesystem::create_directories(dir);
  const auto bytes = t5_fixture_bytes(o);
  // The stream is a temporary, so it is flushed and closed at the end of this statement. Binary
  // mode stops newline translation from altering the tensor bytes.
  std::ofstream(dir / "model.safetensors", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(dir / "config.json", std::ios::binary) << t5_fixture_config_json(o);
}

// The medium synthetic model of the benchmarks.
inline T5FixtureOptions medium_t5_options() {
  T5FixtureOptions o;
  o.vocab_size = 384;
  o.d_model = 256;
  o.d_kv = 32;
  // Here 8 heads times 32 equal d_model, unlike in the small default model.
  o.num_heads = 8;
  o.d_ff = 1024;
  o.num_layers = 4;
  o.num_buckets = 32;
  o.max_distance = 128;
  return o;
}

}  // namespace vanterol_qorin::test_support
