/*
 * Remembers lookup answers by key and limit, up to kCapacity of them, and drops the earliest
 * inserted when full. One mutex guards the map, the ring of names and the ring position, which
 * have to change together.
 */
#include "vanterol/core/roman_lookup/lexicon/lookup_memo.h"

namespace vanterol_core::roman_lookup {

// The limit is all digits, so the first colon ends it and no two pairs share a name: key "a:b"
// with limit 10 gives "10:a:b".
std::string LookupMemo::name_of(std::string_view key, std::size_t limit) {
  std::string name = std::to_string(limit);
  name += ':';
  name += key;
  return name;
}

LookupMemo::Answer LookupMemo::find(std::string_view key, std::size_t limit) const {
  const std::string name = name_of(key, limit);
  const std::lock_guard lock(mutex_);
  const auto it = answers_.find(name);
  return it == answers_.end() ? nullptr : it->second;
}

void LookupMemo::remember(std::string_view key, std::size_t limit, Answer answer) const {
  if (!answer) return;
  std::string name = name_of(key, limit);
  const std::lock_guard lock(mutex_);
  const auto [it, inserted] = answers_.try_emplace(name, answer);
  if (!inserted) {
    // Refreshing an answer leaves its place in the ring alone, so it does not live longer for it.
    it->second = std::move(answer);
    return;
  }
  if (order_.size() < kCapacity) {
    order_.push_back(std::move(name));
    return;
  }
  // Once the ring is full, next_ marks the oldest name; its answer must be erased before the slot
  // is overwritten, or it would stay in the map for good.
  answers_.erase(order_[next_]);
  order_[next_] = std::move(name);
  next_ = (next_ + 1) % kCapacity;
}

void LookupMemo::clear() const {
  const std::lock_guard lock(mutex_);
  answers_.clear();
  order_.clear();
  next_ = 0;
}

}  // namespace vanterol_core::roman_lookup
