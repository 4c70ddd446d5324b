// Dispatch: the main queue with immediate and delayed work, cancellable work
// items, and serial background queues.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vanterol_frontend::platform {

// A block that can be cancelled until it starts; once started it runs on.
class DispatchWorkItem {
 public:
  explicit DispatchWorkItem(std::function<void()> block) : block_(std::move(block)) {}
  void perform() {
    if (!cancelled_.load()) block_();
  }
  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  std::function<void()> block_;
  std::atomic<bool> cancelled_{false};
};

enum class QualityOfService { background, utility, normal, userInitiated, userInteractive };

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  // Runs blocks one at a time, in submission order, off the main thread.
  virtual void async(std::function<void()> block) = 0;
};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Safe to call from any thread.
  virtual void mainAsync(std::function<void()> block) = 0;
  virtual void mainAsyncAfter(double seconds, std::shared_ptr<DispatchWorkItem> item) = 0;
  virtual std::shared_ptr<SerialQueue> makeSerialQueue(std::string label,
                                                       QualityOfService qos) = 0;
};

}  // namespace vanterol_frontend::platform
