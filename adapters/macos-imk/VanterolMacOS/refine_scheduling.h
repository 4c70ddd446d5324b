// Debounced refinement: a cancellable delayed task on the main queue, and an
// executor that runs the refinement on the controller's serial queue and
// renders its answer back on the main queue.
#pragma once

#include <functional>
#include <memory>

#include "Generated/render_state.h"
#include "Platform/dispatch.h"

namespace vanterol_frontend {

class MacosRefineTask {
 public:
  virtual ~MacosRefineTask() = default;
  // The work does not start if it has not started; started work runs on.
  virtual void cancel() = 0;
};

class MacosRefineScheduler {
 public:
  virtual ~MacosRefineScheduler() = default;
  virtual std::shared_ptr<MacosRefineTask> schedule(double delaySeconds,
                                                    std::function<void()> work) = 0;
};

class MacosRefineExecutor {
 public:
  virtual ~MacosRefineExecutor() = default;
  // `work` runs on the refine queue, `render` on the main queue with its answer.
  virtual void run(std::function<MacosRenderState()> work,
                   std::function<void(const MacosRenderState&)> render) = 0;
};

class DispatchMacosRefineTask final : public MacosRefineTask {
 public:
  explicit DispatchMacosRefineTask(std::shared_ptr<platform::DispatchWorkItem> workItem)
      : workItem_(std::move(workItem)) {}
  void cancel() override { workItem_->cancel(); }

 private:
  std::shared_ptr<platform::DispatchWorkItem> workItem_;
};

class DispatchMacosRefineScheduler final : public MacosRefineScheduler {
 public:
  explicit DispatchMacosRefineScheduler(platform::Dispatcher& dispatch) : dispatch_(dispatch) {}
  std::shared_ptr<MacosRefineTask> schedule(double delaySeconds,
                                            std::function<void()> work) override;

 private:
  platform::Dispatcher& dispatch_;
};

class DispatchMacosRefineExecutor final : public MacosRefineExecutor {
 public:
  static constexpr const char* kQueueLabel = "org.vanterol.inputmethod.refine";

  explicit DispatchMacosRefineExecutor(platform::Dispatcher& dispatch);
  void run(std::function<MacosRenderState()> work,
           std::function<void(const MacosRenderState&)> render) override;

 private:
  platform::Dispatcher& dispatch_;
  std::shared_ptr<platform::SerialQueue> queue_;
};

}  // namespace vanterol_frontend
