// Bases for test doubles of the engine's read operations. QuietEngine answers
// every read with nothing; ForwardingEngine passes every read to an inner
// engine. A double extends one and overrides only the reads it scripts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/engine/transliterator_api.h"

namespace vanterol_testing {

using EngineApi = vanterol_core::roman_lookup::TransliteratorApi;
using vanterol_core::decoder::DecodeCandidate;
using vanterol_core::decoder::HistoryMap;
using vanterol_core::decoder::observer::ShadowObservation;

// Arguments are ignored, so an answer never varies with input or history. Since each read has a
// body here, a subclass compiles with a single override.
class QuietEngine : public EngineApi {
 public:
  std::vector<std::string> suggest(std::string_view, const HistoryMap&) const override {
    return {};
  }
  std::vector<DecodeCandidate> phrase_candidates(std::string_view,
                                                 const HistoryMap&) const override {
    return {};
  }
  ShadowObservation shadow_observation(std::string_view, const HistoryMap&) const override {
    return {};
  }
  std::vector<std::string> exact_match_targets(std::string_view) const override { return {}; }
  std::vector<std::string> exact_match_roman_variants(std::string_view, std::string_view,
                                                      std::size_t) const override {
    return {};
  }
  // The answer is nullopt, meaning no consumption at all, which a caller can tell apart from an
  // empty string.
  std::optional<std::string> best_prefix_consumption(std::string_view,
                                                     std::string_view) const override {
    return std::nullopt;
  }
};

// Calls go one way, from the double to the inner engine. If the inner engine uses one of its own
// reads to answer another, it runs its own version and not the override in the double.
class ForwardingEngine : public EngineApi {
 public:
  // The pointer must not be null, because the reads dereference it without a check.
  explicit ForwardingEngine(std::shared_ptr<const EngineApi> inner) : inner_(std::move(inner)) {}

  std::vector<std::string> suggest(std::string_view input,
                                   const HistoryMap& history) const override {
    return inner_->suggest(input, history);
  }
  std::vector<DecodeCandidate> phrase_candidates(std::string_view input,
                                                 const HistoryMap& history) const override {
    return inner_->phrase_candidates(input, history);
  }
  ShadowObservation shadow_observation(std::string_view input,
                                       const HistoryMap& history) const override {
    return inner_->shadow_observation(input, history);
  }
  std::vector<std::string> exact_match_targets(std::string_view input) const override {
    return inner_->exact_match_targets(input);
  }
  // The limit is passed on untouched, so cutting the list to most entries is left to the inner
  // engine.
  std::vector<std::string> exact_match_roman_variants(std::string_view input,
                                                      std::string_view target,
                                                      std::size_t most) const override {
    return inner_->exact_match_roman_variants(input, target, most);
  }
  std::optional<std::string> best_prefix_consumption(std::string_view input,
                                                     std::string_view target) const override {
    return inner_->best_prefix_consumption(input, target);
  }

 protected:
  // Lets an override ask the inner engine and then alter or count the answer. Calls made through
  // it bypass the double's other overrides, and the reference is good for as long as this object
  // holds the engine.
  const EngineApi& inner() const { return *inner_; }

 private:
  // Shared ownership keeps the inner engine alive as long as the double, while a test may hold on
  // to it as well.
  std::shared_ptr<const EngineApi> inner_;
};

}  // namespace vanterol_testing
