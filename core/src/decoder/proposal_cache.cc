/*
 * Remembers non-empty span proposals by input, span and position, behind one mutex.
 */
#include "vanterol/core/decoder/proposal_cache.h"

namespace vanterol_core::decoder {

std::optional<std::vector<SpanProposal>> ProposalCache::find(std::string_view input,
                                                             std::string_view span,
                                                             std::size_t start,
                                                             std::size_t end) const {
  const KeyView probe{input, span, start, end};
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(probe);
  if (it == entries_.end()) return std::nullopt;
  // The copy is made while the lock is still held, so a later clear cannot affect the caller.
  return it->second;
}

void ProposalCache::store(std::string_view input, std::string_view span, std::size_t start,
                          std::size_t end, const std::vector<SpanProposal>& proposals) {
  // Empty results are not stored, so such a lookup misses again next time.
  if (proposals.empty()) return;
  Key key{std::string(input), std::string(span), start, end};
  std::lock_guard lock(mutex_);
  // A full cache is emptied as a whole, even when the key is already present.
  if (entries_.size() >= kCapacity) entries_.clear();
  entries_.insert_or_assign(std::move(key), proposals);
}

std::size_t ProposalCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vanterol_core::decoder
