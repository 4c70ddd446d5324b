// An engine that answers every input with the same twenty candidates at no
// cost, so that a benchmark of the layers above the engine measures only them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vanterol/testing/quiet_engine.h"

namespace vanterol_bench {

class ConstantEngine final : public vanterol_testing::QuietEngine {
 public:
  std::vector<std::string> suggest(std::string_view,
                                   const vanterol_testing::HistoryMap&) const override {
    std::vector<std::string> out;
    for (int i = 0; i < 20; ++i) out.push_back("\u1780\u17B6" + std::to_string(i));
    return out;
  }
};

}  // namespace vanterol_bench
