// An engine that answers every input with the same twenty candidates at no
// cost, so that a benchmark of the layers above the engine measures only them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vanterol/session/segment_model.h"

namespace vanterol_bench {

class ConstantEngine final : public vanterol_session::Engine {
 public:
  using HistoryMap = vanterol_core::decoder::HistoryMap;

  std::vector<std::string> suggest(std::string_view, const HistoryMap&) const override {
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) out.push_back("\u1780\u17B6" + std::to_string(i));
    return out;
  }
  std::vector<vanterol_core::decoder::DecodeCandidate> phrase_candidates(
      std::string_view, const HistoryMap&) const override {
    return {};
  }
  vanterol_core::decoder::observer::ShadowObservation shadow_observation(
      std::string_view, const HistoryMap&) const override {
    return {};
  }
  std::vector<std::string> exact_match_targets(std::string_view) const override { return {}; }
  std::vector<std::string> exact_match_roman_variants(std::string_view,
                                                      std::string_view) const override {
    return {};
  }
  std::optional<std::string> best_prefix_consumption(std::string_view,
                                                     std::string_view) const override {
    return std::nullopt;
  }
};

}  // namespace vanterol_bench
