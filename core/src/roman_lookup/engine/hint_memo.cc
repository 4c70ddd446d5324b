#include "vanterol/core/roman_lookup/engine/hint_memo.h"

namespace vanterol_core::roman_lookup {

std::string HintMemo::slot_name(std::string_view key, std::string_view target) {
  std::string name = std::to_string(key.size());
  name += ':';
  name += key;
  name += target;
  return name;
}

SharedHints HintMemo::find(std::string_view key, std::string_view target) const {
  const std::string name = slot_name(key, target);
  const std::lock_guard lock(mutex_);
  const auto it = hints_.find(name);
  return it == hints_.end() ? nullptr : it->second;
}

void HintMemo::remember(std::string_view key, std::string_view target, SharedHints hints) const {
  if (!hints) return;
  std::string name = slot_name(key, target);
  const std::lock_guard lock(mutex_);
  if (hints_.size() >= kCapacity) hints_.clear();
  hints_.insert_or_assign(std::move(name), std::move(hints));
}

void HintMemo::clear() const {
  const std::lock_guard lock(mutex_);
  hints_.clear();
}

}  // namespace vanterol_core::roman_lookup
