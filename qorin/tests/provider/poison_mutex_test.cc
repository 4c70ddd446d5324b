#include "vanterol/qorin/provider/poison_mutex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace vanterol_qorin::provider {
namespace {


TEST(PoisonMutexTest, AHolderLeavingByAnExceptionPoisonsItForGood) {
  PoisonMutex<int> m(1);
  {
    auto guard = m.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  // An exception thrown and caught while the lock is held is no failure of the holder.
  {
    auto guard = m.lock();
    ASSERT_TRUE(guard);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(m.is_poisoned());
  ASSERT_TRUE(m.lock());
  EXPECT_EQ(**m.lock(), 2);

  EXPECT_THROW(
      {
        auto guard = m.lock();
        **guard = 3;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_FALSE(m.lock());
  EXPECT_FALSE(m.lock());  // the refused lock was released again
}

}  // namespace
}  // namespace vanterol_qorin::provider
