// A memo that keeps its recently used entries, in at most `capacity` of them.
//
// Entries are added to a current half. When that half holds capacity / 2
// entries it becomes the previous half, and the half before it is dropped.
// An entry found in the previous half moves back into the current one. So a
// working set of fewer than capacity / 2 entries that is asked for again and
// again is never lost, however long the memo is used: emptying a whole memo
// once it is full would lose all of it at one lookup, and whoever asks next
// pays for every entry again.
//
// A pointer that find or insert returns stays valid until the next call that
// changes the memo.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

namespace vanterol_support {

template <typename Key, typename Value, typename Hash = std::hash<Key>,
          typename Equal = std::equal_to<Key>>
class RecentMap {
 public:
  explicit RecentMap(std::size_t capacity) : half_(std::max<std::size_t>(capacity / 2, 1)) {}

  // The value under `key`, or nullptr.
  template <typename Lookup>
  Value* find(const Lookup& key) {
    if (const auto it = current_.find(key); it != current_.end()) return &it->second;
    const auto old = previous_.find(key);
    if (old == previous_.end()) return nullptr;
    auto node = previous_.extract(old);
    make_room();
    return &current_.insert(std::move(node)).position->second;
  }

  // Puts `value` under `key` (replacing one already there) and returns it.
  Value& insert(Key key, Value value) {
    if (const auto it = current_.find(key); it != current_.end()) {
      it->second = std::move(value);
      return it->second;
    }
    if (const auto old = previous_.find(key); old != previous_.end()) previous_.erase(old);
    make_room();
    return current_.emplace(std::move(key), std::move(value)).first->second;
  }

  void clear() {
    current_.clear();
    previous_.clear();
  }

  std::size_t size() const { return current_.size() + previous_.size(); }

 private:
  // Before an entry joins a full current half, that half becomes the
  // previous one.
  void make_room() {
    if (current_.size() < half_) return;
    previous_.swap(current_);
    current_.clear();
  }

  using Map = std::unordered_map<Key, Value, Hash, Equal>;
  std::size_t half_;
  Map current_;
  Map previous_;
};

}  // namespace vanterol_support
