/*
 * Remembers recent decoding results for one history at a time, so a repeated input can be answered
 * without decoding again. Storing under a different history drops all earlier results, while
 * looking up under one just misses. The public methods take the mutex, and slots_ and hashes_ must
 * stay index for index in step.
 */
#include "vanterol/core/roman_lookup/engine/decode_memo.h"

namespace vanterol_core::roman_lookup {

// The caller must hold mutex_. A history that is too large is refused before any change, so the
// stored results survive it.
bool DecodeMemo::same_history(const decoder::HistoryMap& history, bool adopt) const {
  if (history.size() > kMaxHistoryWords) return false;
  if (history == history_) return true;
  if (!adopt) return false;
  slots_.clear();
  hashes_.clear();
  next_ = 0;
  history_ = history;
  return true;
}

std::size_t DecodeMemo::slot_of(std::string_view input, std::size_t hash) const {
  for (std::size_t at = 0; at < hashes_.size(); ++at) {
    if (hashes_[at] == hash && slots_[at].input == input) return at;
  }
  // An index equal to slots_.size() means not found.
  return slots_.size();
}

SharedDecodedText DecodeMemo::find(std::string_view input,
                                   const decoder::HistoryMap& history) const {
  const std::size_t hash = std::hash<std::string_view>{}(input);
  const std::lock_guard lock(mutex_);
  if (slots_.empty() || !same_history(history, false)) return nullptr;
  const std::size_t at = slot_of(input, hash);
  return at < slots_.size() ? slots_[at].decoded : nullptr;
}

void DecodeMemo::remember(std::string_view input, const decoder::HistoryMap& history,
                          SharedDecodedText decoded) const {
  if (!decoded) return;
  const std::size_t hash = std::hash<std::string_view>{}(input);
  const std::lock_guard lock(mutex_);
  if (!same_history(history, true)) return;
  if (const std::size_t at = slot_of(input, hash); at < slots_.size()) {
    slots_[at].decoded = std::move(decoded);
    return;
  }
  if (slots_.size() < kCapacity) {
    slots_.push_back(Slot{std::string(input), std::move(decoded)});
    hashes_.push_back(hash);
    return;
  }
  // When full, slots are overwritten in turn from index 0, oldest insertion first; hits do not
  // change that order.
  Slot& slot = slots_[next_];
  hashes_[next_] = hash;
  next_ = (next_ + 1) % kCapacity;
  slot.input.assign(input);
  slot.decoded = std::move(decoded);
}

void DecodeMemo::clear() const {
  const std::lock_guard lock(mutex_);
  slots_.clear();
  hashes_.clear();
  next_ = 0;
  history_.clear();
}

}  // namespace vanterol_core::roman_lookup
