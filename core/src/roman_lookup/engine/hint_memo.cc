#include "vanterol/core/roman_lookup/engine/hint_memo.h"

namespace vanterol_core::roman_lookup {

SharedHints HintMemo::find(std::string_view target) const {
  const std::lock_guard lock(mutex_);
  const auto it = spellings_.find(target);
  return it == spellings_.end() ? nullptr : it->second;
}

void HintMemo::remember(std::string_view target, SharedHints spellings) const {
  if (!spellings) return;
  const std::lock_guard lock(mutex_);
  const auto [it, inserted] = spellings_.try_emplace(std::string(target), spellings);
  if (!inserted) {
    it->second = std::move(spellings);
    return;
  }
  if (order_.size() < kCapacity) {
    order_.push_back(&it->first);
    return;
  }
  spellings_.erase(spellings_.find(*order_[next_]));
  order_[next_] = &it->first;
  next_ = (next_ + 1) % kCapacity;
}

void HintMemo::clear() const {
  const std::lock_guard lock(mutex_);
  spellings_.clear();
  order_.clear();
  next_ = 0;
}

}  // namespace vanterol_core::roman_lookup
