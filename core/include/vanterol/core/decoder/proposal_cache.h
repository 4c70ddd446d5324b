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
  struct Key {
    std::string input;
    std::string span;
    std::size_t start;
    std::size_t end;
  };
  struct KeyView {
    std::string_view input;
    std::string_view span;
    std::size_t start;
    std::size_t end;
  };
  struct KeyLess {
    using is_transparent = void;
    static KeyView view(const Key& k) { return {k.input, k.span, k.start, k.end}; }
    static KeyView view(const KeyView& k) { return k; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      const KeyView x = view(a);
      const KeyView y = view(b);
      return std::tie(x.input, x.span, x.start, x.end) < std::tie(y.input, y.span, y.start, y.end);
    }
  };

  mutable std::mutex mutex_;
  std::map<Key, std::vector<SpanProposal>, KeyLess> entries_;
};

}  // namespace vanterol_core::decoder
