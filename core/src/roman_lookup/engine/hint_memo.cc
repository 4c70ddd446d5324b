#include "vanterol/core/roman_lookup/engine/hint_memo.h"

#include <algorithm>

namespace vanterol_core::roman_lookup {

namespace {

constexpr std::size_t kMask = 2 * HintMemo::kCapacity - 1;
static_assert((kMask & (kMask + 1)) == 0, "the index size is a power of two");
static_assert(HintMemo::kCapacity < 0xFFFF, "slot numbers fit the index");

}  // namespace

HintMemo::Slot* HintMemo::find(std::string_view target, std::size_t hash) const {
  for (std::size_t at = hash & kMask; index_[at] != 0; at = (at + 1) & kMask) {
    Slot& slot = slots_[index_[at] - 1];
    if (slot.hash == hash && slot.target == target) return &slot;
  }
  return nullptr;
}

void HintMemo::link(std::size_t slot) const {
  std::size_t at = slots_[slot].hash & kMask;
  while (index_[at] != 0) at = (at + 1) & kMask;
  index_[at] = static_cast<std::uint16_t>(slot + 1);
}

// Frees the slot's place and shifts back the places after it whose probe
// run passed it, so that no run is cut short.
void HintMemo::unlink(std::size_t slot) const {
  std::size_t hole = slots_[slot].hash & kMask;
  while (index_[hole] != slot + 1) hole = (hole + 1) & kMask;
  index_[hole] = 0;
  for (std::size_t at = (hole + 1) & kMask; index_[at] != 0; at = (at + 1) & kMask) {
    const std::size_t home = slots_[index_[at] - 1].hash & kMask;
    // The place may move to the hole unless its home lies after the hole,
    // up to the place itself (cyclically).
    const bool stays = hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (stays) continue;
    index_[hole] = index_[at];
    index_[at] = 0;
    hole = at;
  }
}

void HintMemo::remember(std::string_view target, std::span<const std::string_view> spellings) const {
  const std::size_t hash = hash_of(target);
  const std::lock_guard lock(mutex_);
  if (Slot* known = find(target, hash)) {
    known->spellings.assign(spellings.begin(), spellings.end());
    return;
  }
  std::size_t slot = slots_.size();
  if (slot < kCapacity) {
    if (slots_.empty()) slots_.reserve(kCapacity);
    slots_.emplace_back();
  } else {
    // Full: the oldest target's slot takes the new one, its room reused.
    slot = next_;
    unlink(slot);
    next_ = (next_ + 1) % kCapacity;
  }
  Slot& s = slots_[slot];
  s.target.assign(target);
  s.spellings.assign(spellings.begin(), spellings.end());
  s.hash = hash;
  link(slot);
}

void HintMemo::clear() const {
  const std::lock_guard lock(mutex_);
  slots_.clear();
  next_ = 0;
  index_.fill(0);
}

}  // namespace vanterol_core::roman_lookup
