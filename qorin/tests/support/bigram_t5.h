// A T5 model designed to have known answers: every attention and feed-forward
// sub-layer writes zeros, so the decoder's output at a position is the final
// norm of the fed token's embedding alone. Embeddings are one-hot, the norm
// scales them to unit vectors, and the untied head then holds ln P(next |
// token) column by column: a bigram model whose word scores can be worked out
// by hand. The encoder's output never reaches the logits, so every span gets
// the same answer.
//
// Header-only so that the benchmarks can include it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/t5_fixture.h"
#include "vanterol/qorin/search/beam_search.h"

namespace vanterol_qorin::test_support {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::network;
using namespace vanterol_qorin::search;

inline constexpr std::uint64_t kBigramVocabSize = 260;
inline constexpr std::uint64_t kBigramWidth = 8;

inline std::uint32_t bigram_byte_id(unsigned byte) { return byte + kByteTokenOffset; }

// Next-token probabilities after each fed token; whatever a row leaves goes
// evenly to every other id. Words: ក (E1 9E 80), ខ (E1 9E 81), គ (E1 9E 82).
inline const std::map<std::uint32_t, std::map<std::uint32_t, double>>& bigrams() {
  static const std::map<std::uint32_t, std::map<std::uint32_t, double>> table{
      {kDecoderStartToken, {{bigram_byte_id(0xE1), 0.9}}},
      {bigram_byte_id(0xE1), {{bigram_byte_id(0x9E), 0.95}}},
      {bigram_byte_id(0x9E),
       {{bigram_byte_id(0x80), 0.5}, {bigram_byte_id(0x81), 0.3}, {bigram_byte_id(0x82), 0.15}}},
      {bigram_byte_id(0x80), {{kEosToken, 0.6}, {bigram_byte_id(0xE1), 0.35}}},
      {bigram_byte_id(0x81), {{kEosToken, 0.8}}},
      {bigram_byte_id(0x82), {{kEosToken, 0.7}, {bigram_byte_id(0xE1), 0.2}}},
  };
  return table;
}

inline double bigram_probability(std::uint32_t from, std::uint32_t to) {
  const auto& row = bigrams().at(from);
  if (auto it = row.find(to); it != row.end()) return it->second;
  double rest = 1.0;
  for (const auto& [t, p] : row) rest -= p;
  return rest / static_cast<double>(kBigramVocabSize - row.size());
}

// Mean log-probability of `bytes` followed by EOS, start token counted.
inline float bigram_expected_score(std::string_view bytes) {
  double sum = 0;
  std::uint32_t from = kDecoderStartToken;
  for (const char c : bytes) {
    const std::uint32_t to = bigram_byte_id(static_cast<std::uint8_t>(c));
    sum += std::log(bigram_probability(from, to));
    from = to;
  }
  sum += std::log(bigram_probability(from, kEosToken));
  return static_cast<float>(sum / static_cast<double>(bytes.size() + 1));
}

inline T5FixtureOptions bigram_t5_options() {
  T5FixtureOptions o;
  o.vocab_size = kBigramVocabSize;
  o.d_model = kBigramWidth;
  o.d_kv = 4;
  o.d_ff = 6;
  o.num_heads = 2;
  o.num_layers = 2;
  o.tie_word_embeddings = false;
  return o;
}

inline std::vector<SafetensorsWriteItem> bigram_t5_tensors() {
  auto items = t5_fixture_tensors(bigram_t5_options());
  std::map<std::uint32_t, std::size_t> slot;  // token -> its one-hot axis
  for (const auto& [from, row] : bigrams()) slot.emplace(from, slot.size());
  const auto ends_with = [](const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (auto& item : items) {
    std::vector<float>& w = item.values;
    if (ends_with(item.name, ".o.weight") || ends_with(item.name, ".wo.weight")) {
      std::fill(w.begin(), w.end(), 0.0f);
    } else if (item.name == "shared.weight") {
      // Large enough that the norm's epsilon is lost in rounding.
      std::fill(w.begin(), w.end(), 0.0f);
      for (const auto& [token, axis] : slot) w[token * kBigramWidth + axis] = 64.0f;
    } else if (item.name == "decoder.final_layer_norm.weight") {
      std::fill(w.begin(), w.end(), static_cast<float>(1.0 / std::sqrt(double{kBigramWidth})));
    } else if (item.name == "lm_head.weight") {
      std::fill(w.begin(), w.end(), 0.0f);
      for (const auto& [from, axis] : slot) {
        for (std::uint32_t to = 0; to < kBigramVocabSize; ++to) {
          w[to * kBigramWidth + axis] = static_cast<float>(std::log(bigram_probability(from, to)));
        }
      }
    }
  }
  return items;
}

inline T5ForConditionalGeneration bigram_t5_model() {
  auto model = T5ForConditionalGeneration::load(t5_fixture_source(t5_fixture_bytes(bigram_t5_tensors())),
                                                t5_fixture_config(bigram_t5_options()));
  if (!model) throw std::runtime_error(model.error().to_string());
  return std::move(*model);
}

}  // namespace vanterol_qorin::test_support
