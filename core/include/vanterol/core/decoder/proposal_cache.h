// The weighted span decoder's memory of provider answers, per (input, span,
// start, end). Its lock guards one lookup or one store at a time and is never
// held while a provider runs, so a slow model does not stall other readers.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vanterol/core/decoder/span_proposal.h"

namespace vanterol_core::decoder {

class ProposalCache {
 public:
  // Cleared as a whole when a new answer arrives at this size.
  static constexpr std::size_t kCapacity = 64;

  // A copy of the stored answer, or nothing.
  std::optional<std::vector<SpanProposal>> find(std::string_view input, std::string_view span,
                                                std::size_t start, std::size_t end) const;
  // Stores a non-empty answer (an empty one is ignored), replacing any answer
  // stored meanwhile under the same key.
  void store(std::string_view input, std::string_view span, std::size_t start, std::size_t end,
             const std::vector<SpanProposal>& proposals);

  std::size_t size() const;

 private:
  using Key = std::tuple<std::string, std::string, std::size_t, std::size_t>;

  mutable std::mutex mutex_;
  std::map<Key, std::vector<SpanProposal>, std::less<>> entries_;
};

}  // namespace vanterol_core::decoder
