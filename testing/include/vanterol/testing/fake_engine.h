// A scripted engine that counts its calls, for the tests of the session and
// of everything above it. Counters are atomic because the read operations may
// run on two threads at once.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vanterol/session/segment_model.h"

namespace vanterol_testing {

using vanterol_session::Engine;
using vanterol_session::HistoryMap;

// Scripted answers keyed by the exact input text, or by the pair of input and target, in that
// order. The history passed to a read plays no part in the lookup, so one input has one answer
// whatever was chosen before.
struct EngineScript {
  std::map<std::string, std::vector<std::string>> suggest;
  std::map<std::string, std::vector<vanterol_core::decoder::DecodeCandidate>> phrases;
  std::map<std::string, vanterol_core::decoder::observer::ShadowObservation> observations;
  std::map<std::string, std::vector<std::string>> exact_targets;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> roman_variants;
  std::map<std::pair<std::string, std::string>, std::string> prefix;
};

struct CallCounts {
  std::atomic<int> suggest{0}, phrases{0}, observation{0}, exact_targets{0}, roman_variants{0},
      prefix{0};
  // Adds six separate atomic loads, so the sum is a consistent total only while no read is running
  // on another thread.
  int total() const {
    return suggest + phrases + observation + exact_targets + roman_variants + prefix;
  }
};

class FakeEngine final : public Engine {
 public:
  FakeEngine(std::shared_ptr<const EngineScript> script, std::shared_ptr<CallCounts> counts)
      : script_(std::move(script)), counts_(std::move(counts)) {}

  // The call is counted before the lookup, so an input with no scripted answer still counts. The
  // method is const, yet it can count because the shared pointer leads to non-const counters.
  std::vector<std::string> suggest(std::string_view input, const HistoryMap&) const override {
    ++counts_->suggest;
    return find(script_->suggest, std::string(input));
  }
  std::vector<vanterol_core::decoder::DecodeCandidate> phrase_candidates(
      std::string_view input, const HistoryMap&) const override {
    ++counts_->phrases;
    return find(script_->phrases, std::string(input));
  }
  vanterol_core::decoder::observer::ShadowObservation shadow_observation(
      std::string_view input, const HistoryMap&) const override {
    ++counts_->observation;
    return find(script_->observations, std::string(input));
  }
  std::vector<std::string> exact_match_targets(std::string_view input) const override {
    ++counts_->exact_targets;
    return find(script_->exact_targets, std::string(input));
  }
  std::vector<std::string> exact_match_roman_variants(std::string_view input,
                                                      std::string_view target,
                                                      std::size_t most) const override {
    ++counts_->roman_variants;
    std::vector<std::string> out =
        find(script_->roman_variants, {std::string(input), std::string(target)});
    // Keeps the front of the scripted list: with three variants and a most of 2 the first two come
    // back, and with 0 none do.
    if (out.size() > most) out.resize(most);
    return out;
  }
  std::optional<std::string> best_prefix_consumption(std::string_view input,
                                                     std::string_view target) const override {
    ++counts_->prefix;
    // Looked up directly rather than through the helper, so that a missing entry gives nullopt and
    // stays distinct from a scripted empty string.
    auto it = script_->prefix.find({std::string(input), std::string(target)});
    if (it == script_->prefix.end()) return std::nullopt;
    return it->second;
  }

 private:
  // Returns a copy of the entry, or an empty value for an unknown key. Using find rather than
  // operator[] leaves the map unchanged, so two threads can look things up at once.
  template <typename Map>
  static typename Map::mapped_type find(const Map& map, const typename Map::key_type& key) {
    auto it = map.find(key);
    return it == map.end() ? typename Map::mapped_type{} : it->second;
  }

  std::shared_ptr<const EngineScript> script_;
  std::shared_ptr<CallCounts> counts_;
};

// A script and counters with engines made from them.
struct FakeWorld {
  // Held as non-const so that a test can fill it in. Engines share this same object, so later
  // edits reach engines already made, but nothing synchronises such an edit with a running read.
  std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
  std::shared_ptr<CallCounts> counts = std::make_shared<CallCounts>();

  // Engines from one world add to the same counters, and each shares ownership of script and
  // counters, so it may outlive the world.
  std::unique_ptr<const Engine> engine() const {
    return std::make_unique<FakeEngine>(script, counts);
  }
};

// Builds a candidate whose text is the outputs joined in order, so text and segments always agree:
// {"a", "X"} and {"b", "Y"} give the text "XY" and two segments. An empty list gives an empty
// text.
inline vanterol_core::decoder::DecodeCandidate phrase(
    std::vector<std::pair<std::string, std::string>> segments) {
  vanterol_core::decoder::DecodeCandidate c;
  for (auto& [in, out] : segments) {
    c.text += out;
    c.segments.push_back({in, out, 10000});
  }
  return c;
}

}  // namespace vanterol_testing
