#include "vanterol/support/recent_map.h"

#include <gtest/gtest.h>

#include <string>

namespace vanterol_support {
namespace {

TEST(RecentMap, FindsWhatWasPutUnderTheSameKeyOnly) {
  RecentMap<std::string, int> memo(8);
  EXPECT_EQ(memo.find(std::string("a")), nullptr);
  memo.insert("a", 1);
  memo.insert("b", 2);
  memo.insert("a", 3);
  ASSERT_NE(memo.find(std::string("a")), nullptr);
  EXPECT_EQ(*memo.find(std::string("a")), 3);
  EXPECT_EQ(*memo.find(std::string("b")), 2);
  EXPECT_EQ(memo.find(std::string("c")), nullptr);
  EXPECT_EQ(memo.size(), 2u);
  memo.clear();
  EXPECT_EQ(memo.find(std::string("a")), nullptr);
  EXPECT_EQ(memo.size(), 0u);
}

// A few entries asked for between every insert of new ones stay however many
// are inserted, while the memo never holds more than its capacity.
TEST(RecentMap, KeepsAWorkingSetThatIsAskedForAgain) {
  RecentMap<int, int> memo(16);
  for (int k = 0; k < 3; ++k) memo.insert(k, 100 + k);
  for (int fresh = 1000; fresh < 1200; ++fresh) {
    for (int k = 0; k < 3; ++k) {
      const int* found = memo.find(k);
      ASSERT_NE(found, nullptr) << "working entry " << k << " lost at " << fresh;
      EXPECT_EQ(*found, 100 + k);
    }
    memo.insert(fresh, fresh);
    EXPECT_LE(memo.size(), 16u);
  }
}

// An entry found in the older half moves to the newer one, so it outlives the
// next turn; one never asked for is gone after a capacity of inserts.
TEST(RecentMap, AnEntryFoundAgainMovesToTheNewerHalf) {
  RecentMap<int, int> memo(8);
  memo.insert(1, 10);
  memo.insert(2, 20);
  for (int k = 100; k < 103; ++k) memo.insert(k, k);  // 1 and 2 now in the older half
  memo.insert(103, 103);
  ASSERT_NE(memo.find(1), nullptr);  // moved back to the newer half
  for (int k = 200; k < 204; ++k) memo.insert(k, k);
  ASSERT_NE(memo.find(1), nullptr);
  EXPECT_EQ(*memo.find(1), 10);
  EXPECT_EQ(memo.find(2), nullptr);
}

}  // namespace
}  // namespace vanterol_support
