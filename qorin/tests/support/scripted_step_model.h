// A StepModel whose logits come from a script over each cache row's history.
//
// The fake keeps one token history per cache row, exactly as a real decoder
// cache would: decode() appends the fed token to each row and reorder() copies
// rows by parent index. Each row's logits are a function of its whole history,
// so a search that feeds the wrong tokens or lets the rows drift from its beams
// gets the wrong scores, and a row-count mismatch fails the step outright.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/qorin/search/beam_search.h"
#include "vanterol/qorin/search/step_model.h"

namespace vanterol_qorin::test_support {

using namespace vanterol_qorin::formats;
using namespace vanterol_qorin::search;

// Next-token probabilities; whatever they leave of 1 goes to id 2, which the
// searches never emit, and every other id gets probability 0.
using TokenProbs = std::map<std::uint32_t, double>;
// Maps the bytes generated so far (the history after the start token) to the
// next-token probabilities.
using Script = std::function<TokenProbs(std::string_view generated)>;

inline std::uint32_t byte_token(char c) {
  return std::uint32_t{static_cast<std::uint8_t>(c)} + kByteTokenOffset;
}

// A language model over whole words: a word of probability p has summed score
// ln p, shared prefixes add up. The root gives the unused mass to id 2.
inline Script word_model(std::map<std::string, double> words) {
  return [words = std::move(words)](std::string_view generated) {
    TokenProbs probs;
    for (const auto& [word, p] : words) {
      if (word.size() < generated.size() || word.compare(0, generated.size(), generated) != 0) {
        continue;
      }
      const std::uint32_t next =
          word.size() == generated.size() ? kEosToken : byte_token(word[generated.size()]);
      probs[next] += p;
    }
    if (!generated.empty()) {
      // Conditional on the prefix: no mass for anything else.
      double total = 0;
      for (const auto& [t, p] : probs) total += p;
      for (auto& [t, p] : probs) p /= total;
    }
    return probs;
  };
}

class ScriptedStepModel final : public StepModel {
 public:
  explicit ScriptedStepModel(Script script, std::size_t width = 300)
      : script_(std::move(script)), width_(width) {}

  void clear() override {
    rows_.clear();
    encoded_ = false;
  }

  Result<void> encode(std::span<const std::uint32_t> input_ids) override {
    if (!rows_.empty()) return fail("fake: encoder run over a dirty decoder cache");
    encoded_ = true;
    encoded_inputs.emplace_back(input_ids.begin(), input_ids.end());
    return {};
  }

  Result<Logits> decode(std::span<const std::uint32_t> last_tokens) override {
    if (!encoded_) return fail("fake: decode before encode");
    ++decode_calls;
    if (rows_.empty()) {
      rows_.assign(last_tokens.size(), {});
    } else if (rows_.size() != last_tokens.size()) {
      return fail("fake: cache holds " + std::to_string(rows_.size()) + " rows, step feeds " +
                  std::to_string(last_tokens.size()));
    }
    if (next_logits) {
      Logits out = std::move(*next_logits);
      next_logits.reset();
      return out;
    }
    Logits out{{last_tokens.size(), width_}, {}};
    out.values.reserve(last_tokens.size() * width_);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      rows_[r].push_back(last_tokens[r]);
      std::string generated;
      for (std::size_t i = 1; i < rows_[r].size(); ++i) {
        generated.push_back(static_cast<char>(rows_[r][i] - kByteTokenOffset));
      }
      std::vector<float> row(width_, -std::numeric_limits<float>::infinity());
      double rest = 1.0;
      for (const auto& [token, p] : script_(generated)) {
        row.at(token) = static_cast<float>(std::log(p));
        rest -= p;
      }
      if (rest > 1e-12) row[2] = static_cast<float>(std::log(rest));
      out.values.insert(out.values.end(), row.begin(), row.end());
    }
    return out;
  }

  Result<void> reorder(std::span<const std::uint32_t> parents) override {
    std::vector<std::vector<std::uint32_t>> next;
    for (const std::uint32_t p : parents) {
      if (p >= rows_.size()) return fail("fake: reorder index past the cache");
      next.push_back(rows_[p]);
    }
    rows_ = std::move(next);
    reorders.emplace_back(parents.begin(), parents.end());
    return {};
  }

  // What the searches did, for the tests to inspect.
  std::size_t decode_calls = 0;
  std::vector<std::vector<std::uint32_t>> reorders;
  std::vector<std::vector<std::uint32_t>> encoded_inputs;
  // Returned once, in place of the scripted logits, by the next decode().
  std::optional<Logits> next_logits;

 private:
  Script script_;
  std::size_t width_;
  std::vector<std::vector<std::uint32_t>> rows_;
  bool encoded_ = false;
};

}  // namespace vanterol_qorin::test_support
