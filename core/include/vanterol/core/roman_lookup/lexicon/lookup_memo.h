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
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vanterol/core/roman_lookup/lexicon/legacy_lookup.h"

namespace vanterol_core::roman_lookup {

// Candidates of one lookup in production order, each with its final meta.
using RankedCandidates = std::vector<std::pair<std::string, CandidateMeta>>;

class LookupMemo {
 public:
  // Recent answers kept; the oldest is replaced first.
  static constexpr std::size_t kCapacity = 64;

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

  // The remembered answer for (key, limit), if any (a copy).
  std::optional<RankedCandidates> find(std::string_view key, std::size_t limit) const;
  void remember(std::string_view key, std::size_t limit, const RankedCandidates& answer) const;
  void clear() const;

 private:
  struct Slot {
    std::string key;
    std::size_t limit = 0;
    RankedCandidates answer;
  };
  mutable std::mutex mutex_;
  mutable std::vector<Slot> slots_;
  mutable std::size_t next_ = 0;
};

}  // namespace vanterol_core::roman_lookup
