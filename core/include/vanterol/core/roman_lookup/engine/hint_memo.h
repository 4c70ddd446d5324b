// An engine's memory of the roman spellings of recent targets.
//
// The input session asks for the roman hints of every segment of every
// phrase candidate after each key. Typing changes the segments' inputs at
// every key, but the same targets come back again and again, so the engine
// remembers, per target, its lexicon spellings without empty ones, in order
// of length and then bytes, each once: what every hint list of the target is
// made from. That depends only on the lexicon model, fixed once the engine is
// built, and the spellings are views into that model, which the engine holds
// as long as its memory. Holds the spellings of kCapacity targets; the oldest
// is replaced first. Copying or moving gives an empty memory.
// Safe to use from several threads at once (one short lock per call).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vanterol_core::roman_lookup {

using SharedHints = std::shared_ptr<const std::vector<std::string_view>>;

class HintMemo {
 public:
  static constexpr std::size_t kCapacity = 1024;

  HintMemo() = default;
  HintMemo(const HintMemo&) {}
  HintMemo(HintMemo&&) noexcept {}
  HintMemo& operator=(const HintMemo&) {
    clear();
    return *this;
  }
  HintMemo& operator=(HintMemo&&) noexcept {
    clear();
    return *this;
  }

  SharedHints find(std::string_view target) const;
  void remember(std::string_view target, SharedHints spellings) const;
  void clear() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, SharedHints, TextHash, std::equal_to<>> spellings_;
  // The map's own keys in the order remembered (a node keeps its place
  // when the map grows): a ring of at most kCapacity whose oldest is at
  // `next_` once it is full.
  mutable std::vector<const std::string*> order_;
  mutable std::size_t next_ = 0;
};

}  // namespace vanterol_core::roman_lookup
