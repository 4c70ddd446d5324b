#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vanterol/term/posix_platform.h"

namespace vanterol_term {
namespace {

using platform::DispatchWorkItem;

TEST(PosixDispatcherTest, TimersRunInDueOrderAndCancelledOnesNever) {
  PosixDispatcher dispatch;
  std::vector<int> ran;
  auto item = [&](int n) { return std::make_shared<DispatchWorkItem>([&ran, n] { ran.push_back(n); }); };
  dispatch.mainAsyncAfter(0.06, item(3));
  dispatch.mainAsyncAfter(0.02, item(1));
  auto cancelled = item(99);
  dispatch.mainAsyncAfter(0.01, cancelled);
  cancelled->cancel();
  dispatch.mainAsyncAfter(0.04, item(2));
  dispatch.mainAsync([&] { ran.push_back(0); });
  dispatch.run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

// Each key of a long paste cancels the refinement timer of the key before,
// whose block holds a copy of the composition: kept until due, they added up
// to gigabytes.
TEST(PosixDispatcherTest, ACancelledTimerReleasesWhatItHoldsAtOnce) {
  struct Probe {
    int& alive;
    explicit Probe(int& count) : alive(count) { ++alive; }
    ~Probe() { --alive; }
  };
  int alive = 0;
  PosixDispatcher dispatch;
  auto hold_probe = [&] {
    auto probe = std::make_shared<Probe>(alive);
    auto item = std::make_shared<DispatchWorkItem>([probe] {});
    dispatch.mainAsyncAfter(3600, item);
    item->cancel();
  };
  hold_probe();
  ASSERT_EQ(alive, 1);
  dispatch.mainAsyncAfter(3600, std::make_shared<DispatchWorkItem>([] {}));  // the next key's timer
  EXPECT_EQ(alive, 0);
  hold_probe();
  dispatch.run_once(Clock::now());  // or the next turn
  EXPECT_EQ(alive, 0);
}

TEST(PosixDispatcherTest, SerialQueueRunsInOrderOffTheMainThreadAndAnswersOnIt) {
  PosixDispatcher dispatch;
  auto queue = dispatch.makeSerialQueue("test", platform::QualityOfService::userInitiated);
  const auto main_id = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> answered_on;
  for (int i = 0; i < 5; ++i) {
    queue->async([&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 30 : 1));
      {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::this_thread::get_id(), main_id);
        order.push_back(i);
      }
      dispatch.mainAsync([&] { answered_on.push_back(std::this_thread::get_id()); });
    });
  }
  // No time is asked for: the work already started still comes back.
  dispatch.run_for(std::chrono::milliseconds(0));
  EXPECT_TRUE(dispatch.idle());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(answered_on.size(), 5u);
  for (const auto& id : answered_on) EXPECT_EQ(id, main_id);
}

TEST(PosixDispatcherTest, QueueReleasedByItsOwnBlockRunsWhatIsQueuedAndEnds) {
  PosixDispatcher dispatch;
  auto queue = dispatch.makeSerialQueue("test", platform::QualityOfService::userInitiated);
  std::mutex mutex;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  std::mutex gate;
  gate.lock();  // holds the first block until the main thread let go of the queue
  std::weak_ptr<platform::SerialQueue> weak = queue;
  queue->async([&, held = queue]() mutable {
    std::lock_guard wait(gate);
    note("first");
    held.reset();  // the last reference: the queue ends on its own thread
    note(weak.expired() ? "released" : "still referenced");
  });
  queue->async([&] { note("second"); });
  queue.reset();
  gate.unlock();
  dispatch.run_for(std::chrono::milliseconds(0));
  EXPECT_TRUE(dispatch.idle());
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "released", "second"}));
}

TEST(PosixDispatcherTest, WatchedDescriptorsAndStop) {
  PosixDispatcher dispatch;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  dispatch.watch(fds[0], [&] {
    char buf[8];
    const auto n = ::read(fds[0], buf, sizeof buf);
    got.append(buf, static_cast<std::size_t>(n));
    dispatch.stop();
  });
  std::thread writer([&] { ASSERT_EQ(::write(fds[1], "k", 1), 1); });
  dispatch.run();
  writer.join();
  EXPECT_EQ(got, "k");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vanterol_term
