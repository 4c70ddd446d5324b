// The hint memory forgets its oldest target first, however many times its
// ring has turned, and a target remembered again keeps its place.
#include "vanterol/core/roman_lookup/engine/hint_memo.h"

#include <gtest/gtest.h>

#include <string>

namespace vanterol_core::roman_lookup {
namespace {

// Long enough that no target text fits in a string's own buffer.
std::string target(std::size_t i) { return "target-number-" + std::to_string(i) + "-of-many"; }

SharedHints spellings(std::size_t i) {
  return std::make_shared<const std::vector<std::string_view>>(
      std::vector<std::string_view>(i % 3 + 1, "k"));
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
    const SharedHints found = memo.find(target(i));
    if (i < total - kCapacity) {
      EXPECT_EQ(found, nullptr) << i;
      continue;
    }
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->size(), (i % 7 == 0 ? i + 1 : i) % 3 + 1) << i;
  }
  memo.clear();
  EXPECT_EQ(memo.find(target(total - 1)), nullptr);
  memo.remember(target(0), spellings(0));
  EXPECT_NE(memo.find(target(0)), nullptr);
}

}  // namespace
}  // namespace vanterol_core::roman_lookup
