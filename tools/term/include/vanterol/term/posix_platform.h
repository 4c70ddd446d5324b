// Our platform layer over POSIX: a main thread that runs a poll() loop over
// file descriptors, timers and the main queue; serial queues on worker
// threads; the standard-error log; a bundle whose resource directory is
// given; panels that keep their view model for a host to draw; and text
// fields that an application would own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/platform.h"

namespace vanterol_term {

namespace platform = vanterol_frontend::platform;
using Clock = std::chrono::steady_clock;

class PosixDispatcher;

// Runs its blocks one at a time on its own thread. The last reference may
// be dropped anywhere, also by a block on the queue's own thread: the worker
// then finishes what is queued and the dispatcher joins it later.
class ThreadSerialQueue final : public platform::SerialQueue {
 public:
  ThreadSerialQueue(std::string label, PosixDispatcher& dispatcher);
  ~ThreadSerialQueue() override;  // what is queued still runs
  void async(std::function<void()> block) override;

 private:
  // What the worker uses; it outlives the queue object when the queue is
  // released by one of its own blocks.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> blocks;
    bool stopping = false;
    std::atomic<bool> ended{false};  // the worker has left its loop
  };
  static void loop(const std::shared_ptr<Shared>& shared, PosixDispatcher& dispatcher);

  const std::string label_;
  PosixDispatcher& dispatcher_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class PosixDispatcher final : public platform::Dispatcher {
 public:
  PosixDispatcher();
  ~PosixDispatcher() override;
  PosixDispatcher(const PosixDispatcher&) = delete;
  PosixDispatcher& operator=(const PosixDispatcher&) = delete;

  void mainAsync(std::function<void()> block) override;
  void mainAsyncAfter(double seconds, std::shared_ptr<platform::DispatchWorkItem> item) override;
  std::shared_ptr<platform::SerialQueue> makeSerialQueue(std::string label,
                                                         platform::QualityOfService qos) override;

  // Main thread only: `on_readable` runs whenever `fd` has input.
  void watch(int fd, std::function<void()> on_readable);
  // One turn: waits for input, a timer or a block until `deadline` (none:
  // without limit), then runs what is due. Main thread only.
  void run_once(std::optional<Clock::time_point> deadline);
  // Turns until `stop()`.
  void run();
  void stop() { stopping_.store(true); wake(); }
  bool stopped() const { return stopping_.load(); }
  // Lets `duration` pass, then goes on until no queued or running work is
  // left, so that what the time started has come back.
  void run_for(Clock::duration duration);
  // No main-queue block waits and no serial-queue block is queued or running.
  bool idle() const;

 private:
  friend class ThreadSerialQueue;
  // Takes a worker whose queue was released on the worker itself; joined
  // once it has ended, at the latest by the destructor.
  void adopt_worker(std::thread worker, std::shared_ptr<std::atomic<bool>> ended);
  void join_ended_workers(bool all);
  struct Timer {
    Clock::time_point due;
    std::uint64_t order;
    std::shared_ptr<platform::DispatchWorkItem> item;
  };
  void wake();
  std::optional<Clock::time_point> next_due() const;
  // Under the lock: removes the cancelled timers, which the caller releases
  // after unlocking (a block may hold what takes the lock to destroy).
  std::vector<Timer> take_cancelled();

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> main_;
  std::vector<Timer> timers_;
  std::uint64_t next_order_ = 0;
  std::atomic<std::int64_t> in_flight_{0};
  std::atomic<bool> stopping_{false};
  int wake_pipe_[2] = {-1, -1};
  std::vector<std::pair<int, std::function<void()>>> watched_;
  struct Orphan {
    std::thread worker;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex orphans_mutex_;
  std::vector<Orphan> orphans_;
};

// Messages go to standard error, each on its own line, when enabled.
class StderrSystemLog final : public platform::SystemLog {
 public:
  explicit StderrSystemLog(bool enabled) : enabled_(enabled) {}
  std::shared_ptr<platform::Logger> logger(std::string_view subsystem,
                                           std::string_view category) override;

 private:
  bool enabled_;
};

class DirectoryBundle final : public platform::Bundle {
 public:
  DirectoryBundle(std::string identifier, std::optional<std::string> resources)
      : identifier_(std::move(identifier)), resources_(std::move(resources)) {}
  std::optional<std::string> bundleIdentifier() const override { return identifier_; }
  std::optional<std::string> resourcePath() const override { return resources_; }

 private:
  std::string identifier_;
  std::optional<std::string> resources_;
};

class FdStandardError final : public platform::StandardError {
 public:
  void write(std::string_view text) override;
};

// A panel the host draws from its view model.
class TerminalPanel final : public platform::PanelWindow {
 public:
  void setContent(const platform::PanelViewModel& model) override { content_ = model; }
  void setContentSize(platform::Size size) override { frame_.size = size; }
  platform::Rect frame() const override { return frame_; }
  void setFrameOrigin(platform::Point origin) override { frame_.origin = origin; }
  bool isVisible() const override { return visible_; }
  void orderFrontRegardless() override { visible_ = true; }
  void orderOut() override { visible_ = false; }
  const platform::PanelViewModel& content() const { return content_; }

 private:
  platform::PanelViewModel content_;
  platform::Rect frame_;
  bool visible_ = false;
};

// One screen; text is measured in terminal cells of `kCellPoints` points.
class TerminalWindowSystem final : public platform::WindowSystem {
 public:
  static constexpr double kCellPoints = 8;
  std::unique_ptr<platform::PanelWindow> makePanel(const platform::PanelWindowSettings&) override;
  std::vector<platform::Screen> screens() const override;
  std::optional<platform::Screen> mainScreen() const override { return screens().front(); }
  double measureText(std::string_view text, const platform::FontSpec& font) const override;
  // The panels made so far, oldest first; they live as long as their controllers,
  // which the host never releases.
  const std::vector<TerminalPanel*>& panels() const { return panels_; }

 private:
  std::vector<TerminalPanel*> panels_;
};

// A text field of an application: committed text and marked text.
class TerminalTextField final : public platform::TextInputClient {
 public:
  explicit TerminalTextField(int line) : line_(line) {}
  void setMarkedText(const platform::AttributedText& text, platform::Range selection,
                     platform::Range replacement) override;
  void insertText(std::string_view text, platform::Range replacement) override;
  platform::TextAttributes attributesForCharacterIndex(std::uint64_t index,
                                                       platform::Rect* lineRect) override;
  // What the application does with a key the input method left alone.
  void applyUnconsumedKey(const platform::KeyEvent& event);

  const std::string& document() const { return document_; }
  const std::string& marked() const { return marked_; }
  // What the last key the input method passed on did besides typing:
  // "shortcut Cmd-c" for a key with Command or Control, "key Home" for a
  // key that typed nothing; empty after a key that typed or deleted.
  const std::string& lastKey() const { return last_key_; }

 private:
  int line_;
  std::string document_;
  std::string marked_;
  std::string last_key_;
};

class TerminalInputMethodFramework final : public platform::InputMethodFramework {
 public:
  void registerControllerClass(std::string name, platform::ControllerFactory factory) override;
  std::shared_ptr<platform::InputMethodServer> createServer(
      std::string_view connectionName, std::string_view bundleIdentifier) override;
  void runEventLoop() override;
  std::unique_ptr<platform::InputControllerBase> makeControllerBase() override;

  // What runs as the application's event loop.
  std::function<void()> eventLoop;

  // Makes `field` current, creating its controller the first time; the old
  // field's controller is asked to commit its composition and is then
  // deactivated, the new one activated. None when the class is unknown.
  platform::InputController* focus(TerminalTextField& field);
  // Sends a key-down to the current field's controller; an unconsumed key
  // reaches the field. Answers whether the input method consumed it.
  bool type(const platform::KeyEvent& event);
  platform::InputController* currentController();
  TerminalTextField* current() { return current_; }

 private:
  std::map<std::string, platform::ControllerFactory> classes_;
  std::shared_ptr<platform::InputMethodServer> server_;
  TerminalTextField* current_ = nullptr;
  std::map<TerminalTextField*, std::shared_ptr<platform::InputController>> controllers_;
};

}  // namespace vanterol_term
