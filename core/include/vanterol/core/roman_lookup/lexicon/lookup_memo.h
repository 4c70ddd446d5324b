// The legacy lookup's memory of recent answers of one lexicon model.
//
// Typing asks the same lookup several times per key (the flat list, the
// phrase list, each segment), so the model remembers, per (normalised key,
// limit), the candidates it ranked and their ranking facts, in production
// order, before the caller's commit history and the pass-through are applied:
// those depend on the call, the rest only on the model. A remembered answer is
// exactly what the lookup would compute again, because the model is read-only
// once it is shared. Copying or moving a model gives the copy an empty memory.
// Safe to use from several threads at once (one short lock per call).
//
// It holds enough answers for the lookups of a few hundred keys: typing the
// same words again (and the many words that begin with the same one to three
// letters, whose fuzzy searches are the dearest) then finds them remembered.
// An answer is a few kilobytes, so the whole memory stays at a few megabytes.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/lexicon/legacy_lookup.h"

namespace vanterol_core::roman_lookup {

// Candidates of one lookup in production order, each with its final meta;
// the texts point into the model that remembers them.
using RankedCandidates = CandidateList;

class LookupMemo {
 public:
  // Recent answers kept; the oldest is replaced first.
  static constexpr std::size_t kCapacity = 768;
  using Answer = std::shared_ptr<const RankedCandidates>;

  LookupMemo() = default;
  LookupMemo(const LookupMemo&) {}
  LookupMemo(LookupMemo&&) noexcept {}
  LookupMemo& operator=(const LookupMemo&) {
    clear();
    return *this;
  }
  LookupMemo& operator=(LookupMemo&&) noexcept {
    clear();
    return *this;
  }

  // The remembered answer for (key, limit), or null.
  Answer find(std::string_view key, std::size_t limit) const;
  void remember(std::string_view key, std::size_t limit, Answer answer) const;
  void clear() const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The limit in decimal, ':', then the key: one name per (key, limit).
  static std::string name_of(std::string_view key, std::size_t limit);

  mutable std::mutex mutex_;
  // Name to answer; `order` holds the names in the order remembered, a ring
  // of at most kCapacity whose oldest is at `next_` once it is full.
  mutable std::unordered_map<std::string, Answer, NameHash, std::equal_to<>> answers_;
  mutable std::vector<std::string> order_;
  mutable std::size_t next_ = 0;
};

}  // namespace vanterol_core::roman_lookup
