// The hint memory forgets its oldest target first, however many times its
// ring has turned, and a target remembered again keeps its place.
#include "vanterol/core/roman_lookup/engine/hint_memo.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace vanterol_core::roman_lookup {
namespace {

// Long enough that no target text fits in a string's own buffer.
std::string target(std::size_t i) { return "target-number-" + std::to_string(i) + "-of-many"; }

std::vector<std::string_view> spellings(std::size_t i) {
  return std::vector<std::string_view>(i % 3 + 1, "k");
}

// The number of spellings the memory holds for the target, if any.
std::optional<std::size_t> held(const HintMemo& memo, std::string_view t) {
  std::optional<std::size_t> size;
  const bool known = memo.read(t, [&](std::span<const std::string_view> s) { size = s.size(); });
  EXPECT_EQ(known, size.has_value());
  return size;
}

TEST(HintMemo, ForgetsTheOldestTargetsAcrossTurnsOfItsRing) {
  constexpr std::size_t kCapacity = HintMemo::kCapacity;
  const HintMemo memo;
  const std::size_t total = 3 * kCapacity + 5;
  for (std::size_t i = 0; i < total; ++i) {
    memo.remember(target(i), spellings(i));
    // Remembering a known target again replaces its spellings, not its place.
    if (i % 7 == 0) memo.remember(target(i), spellings(i + 1));
  }
  for (std::size_t i = 0; i < total; ++i) {
    const std::optional<std::size_t> found = held(memo, target(i));
    if (i < total - kCapacity) {
      EXPECT_EQ(found, std::nullopt) << i;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << i;
    EXPECT_EQ(*found, (i % 7 == 0 ? i + 1 : i) % 3 + 1) << i;
  }
  memo.clear();
  EXPECT_EQ(held(memo, target(total - 1)), std::nullopt);
  memo.remember(target(0), spellings(0));
  EXPECT_EQ(held(memo, target(0)), 1u);
}

// A target whose hash puts it first at place `home` of the memory's index,
// which has two places per target.
std::string target_at_home(std::size_t home) {
  const std::size_t mask = 2 * HintMemo::kCapacity - 1;
  for (std::size_t i = 0;; ++i) {
    std::string t = "homed-target-" + std::to_string(i);
    if ((std::hash<std::string_view>{}(t) & mask) == home) return t;
  }
}

TEST(HintMemo, ATargetAfterTheIndexWrapsStaysFoundWhenTheOneBeforeItGoes) {
  constexpr std::size_t kCapacity = HintMemo::kCapacity;
  const HintMemo memo;
  const std::string at_end = target_at_home(2 * kCapacity - 1);
  const std::string at_start = target_at_home(0);
  memo.remember(at_end, spellings(0));
  memo.remember(at_start, spellings(1));
  for (std::size_t i = 0; i + 2 < kCapacity; ++i) memo.remember(target(i), spellings(i));
  memo.remember(target(kCapacity), spellings(2));  // the memory is full: `at_end` goes
  EXPECT_EQ(held(memo, at_end), std::nullopt);
  EXPECT_EQ(held(memo, at_start), 2u);
  for (std::size_t i = 0; i + 2 < kCapacity; ++i) EXPECT_EQ(held(memo, target(i)), i % 3 + 1) << i;
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
