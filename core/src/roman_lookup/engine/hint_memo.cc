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
  if (order_.size() < kCapacity) {
    const auto [it, inserted] = spellings_.try_emplace(std::string(target), std::move(spellings));
    if (inserted) order_.push_back(&it->first);
    return;
  }
  if (const auto it = spellings_.find(target); it != spellings_.end()) {
    it->second = std::move(spellings);
    return;
  }
  // Full: the oldest target's node takes the new one, its text's room reused.
  auto node = spellings_.extract(*order_[next_]);
  node.key().assign(target);
  node.mapped() = std::move(spellings);
  order_[next_] = &spellings_.insert(std::move(node)).position->first;
  next_ = (next_ + 1) % kCapacity;
}

void HintMemo::clear() const {
  const std::lock_guard lock(mutex_);
  spellings_.clear();
  order_.clear();
  next_ = 0;
}

}  // namespace vanterol_core::roman_lookup
