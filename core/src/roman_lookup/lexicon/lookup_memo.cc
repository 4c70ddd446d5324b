#include "vanterol/core/roman_lookup/lexicon/lookup_memo.h"

namespace vanterol_core::roman_lookup {

std::optional<RankedCandidates> LookupMemo::find(std::string_view key, std::size_t limit) const {
  const std::lock_guard lock(mutex_);
  for (const Slot& slot : slots_) {
    if (slot.limit == limit && slot.key == key) return slot.answer;
  }
  return std::nullopt;
}

void LookupMemo::remember(std::string_view key, std::size_t limit,
                          const RankedCandidates& answer) const {
  const std::lock_guard lock(mutex_);
  if (slots_.size() < kCapacity) {
    slots_.push_back(Slot{std::string(key), limit, answer});
    return;
  }
  Slot& slot = slots_[next_];
  next_ = (next_ + 1) % kCapacity;
  slot.key.assign(key);
  slot.limit = limit;
  slot.answer = answer;
}

void LookupMemo::clear() const {
  const std::lock_guard lock(mutex_);
  slots_.clear();
  next_ = 0;
}

}  // namespace vanterol_core::roman_lookup
