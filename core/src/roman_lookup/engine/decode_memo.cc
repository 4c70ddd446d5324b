#include "vanterol/core/roman_lookup/engine/decode_memo.h"

namespace vanterol_core::roman_lookup {

bool DecodeMemo::same_history(const decoder::HistoryMap& history, bool adopt) const {
  if (history.size() > kMaxHistoryWords) return false;
  if (history == history_) return true;
  if (!adopt) return false;
  slots_.clear();
  next_ = 0;
  history_ = history;
  return true;
}

SharedDecodedText DecodeMemo::find(std::string_view input,
                                   const decoder::HistoryMap& history) const {
  const std::size_t hash = std::hash<std::string_view>{}(input);
  const std::lock_guard lock(mutex_);
  if (slots_.empty() || !same_history(history, false)) return nullptr;
  for (const Slot& slot : slots_) {
    if (slot.hash == hash && slot.input == input) return slot.decoded;
  }
  return nullptr;
}

void DecodeMemo::remember(std::string_view input, const decoder::HistoryMap& history,
                          SharedDecodedText decoded) const {
  if (!decoded) return;
  const std::size_t hash = std::hash<std::string_view>{}(input);
  const std::lock_guard lock(mutex_);
  if (!same_history(history, true)) return;
  for (Slot& slot : slots_) {
    if (slot.hash == hash && slot.input == input) {
      slot.decoded = std::move(decoded);
      return;
    }
  }
  if (slots_.size() < kCapacity) {
    slots_.push_back(Slot{std::string(input), std::move(decoded), hash});
    return;
  }
  Slot& slot = slots_[next_];
  next_ = (next_ + 1) % kCapacity;
  slot.input.assign(input);
  slot.decoded = std::move(decoded);
  slot.hash = hash;
}

void DecodeMemo::clear() const {
  const std::lock_guard lock(mutex_);
  slots_.clear();
  next_ = 0;
  history_.clear();
}

}  // namespace vanterol_core::roman_lookup
