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
// is replaced first, and a target remembered again keeps its place. Copying
// or moving gives an empty memory.
// Safe to use from several threads at once (one short lock per call).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vanterol_core::roman_lookup {

class HintMemo {
 public:
  static constexpr std::size_t kCapacity = 2048;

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

  // Calls `read` with the target's spellings, under the lock, when they are
  // known; false when they are not. `read` must not call the memory.
  template <typename Read>
  bool read(std::string_view target, Read&& read) const {
    const std::size_t hash = hash_of(target);
    const std::lock_guard lock(mutex_);
    const Slot* slot = find(target, hash);
    if (slot == nullptr) return false;
    read(std::span<const std::string_view>(slot->spellings));
    return true;
  }
  void remember(std::string_view target, std::span<const std::string_view> spellings) const;
  void clear() const;

 private:
  struct Slot {
    std::string target;
    std::vector<std::string_view> spellings;
    std::size_t hash = 0;
  };
  // Twice the capacity, so that probe runs stay short.
  static constexpr std::size_t kIndexSize = 2 * kCapacity;

  static std::size_t hash_of(std::string_view target) {
    return std::hash<std::string_view>{}(target);
  }
  Slot* find(std::string_view target, std::size_t hash) const;
  void unlink(std::size_t slot) const;
  void link(std::size_t slot) const;

  mutable std::mutex mutex_;
  // The ring of remembered targets, in the order remembered; once it is
  // full the oldest is at `next_`.
  mutable std::vector<Slot> slots_;
  mutable std::size_t next_ = 0;
  // Open addressing by the target's hash, linear probing: slot number + 1,
  // 0 for a free place.
  mutable std::array<std::uint16_t, kIndexSize> index_{};
};

}  // namespace vanterol_core::roman_lookup
