// An engine's memory of the roman hints it gave recently.
//
// The input session asks for the roman spellings of every segment of every
// phrase candidate after each key, and most (key, target) pairs are the same
// as at the key before. The answer depends only on the lexicon model, which is
// fixed once the engine is built, the normalised key and the target, so the
// engine remembers recent answers, and forgets them all at once when it holds
// kCapacity of them. Copying or moving gives an empty memory.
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

using SharedHints = std::shared_ptr<const std::vector<std::string>>;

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

  SharedHints find(std::string_view key, std::string_view target) const;
  void remember(std::string_view key, std::string_view target, SharedHints hints) const;
  void clear() const;

 private:
  // The key's length, a colon, the key and the target: one text per pair.
  static std::string slot_name(std::string_view key, std::string_view target);

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, SharedHints> hints_;
};

}  // namespace vanterol_core::roman_lookup
