/*
 * Fixes the cache's contract: an answer is found only under the same input, span, start and end,
 * and empty answers are not kept. A new key arriving at a full cache empties it first.
 */
#include "vanterol/core/decoder/proposal_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace vanterol_core::decoder {
namespace {

std::vector<SpanProposal> answer(std::string text) {
  return {SpanProposal{std::move(text), "r", "test", 9000}};
}

TEST(ProposalCache, KeyedByInputSpanAndPositions) {
  ProposalCache cache;
  cache.store("abcd", "ab", 0, 2, answer("x"));
  EXPECT_EQ(cache.find("abcd", "ab", 0, 2), answer("x"));
  // Each of these four lookups changes a single part of the stored key.
  EXPECT_FALSE(cache.find("abce", "ab", 0, 2));
  EXPECT_FALSE(cache.find("abcd", "ab", 1, 2));
  EXPECT_FALSE(cache.find("abcd", "ab", 0, 3));
  EXPECT_FALSE(cache.find("abcd", "bc", 0, 2));
  cache.store("abcd", "ab", 0, 2, answer("y"));  // a later answer replaces
  EXPECT_EQ(cache.find("abcd", "ab", 0, 2), answer("y"));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ProposalCache, EmptyAnswersAreNotStored) {
  ProposalCache cache;
  cache.store("a", "a", 0, 1, {});
  EXPECT_FALSE(cache.find("a", "a", 0, 1));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(ProposalCache, ClearedWhenFull) {
  ProposalCache cache;
  for (std::size_t i = 0; i < ProposalCache::kCapacity; ++i) {
    // Input and span stay the same; the positions alone make the keys distinct.
    cache.store("input", "s", i, i + 1, answer(std::to_string(i)));
  }
  EXPECT_EQ(cache.size(), ProposalCache::kCapacity);
  EXPECT_EQ(cache.find("input", "s", 0, 1), answer("0"));
  // Position 100 must lie beyond the filled range, or this store would replace an entry instead of
  // clearing the cache.
  cache.store("input", "s", 100, 101, answer("new"));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.find("input", "s", 0, 1));
  EXPECT_EQ(cache.find("input", "s", 100, 101), answer("new"));
}

}  // namespace
}  // namespace vanterol_core::decoder
