/*
 * Delayed work becomes a cancellable main-queue item, and a refinement makes a round trip from the
 * serial queue to the main queue.
 */
#include "refine_scheduling.h"

namespace vanterol_frontend {

std::shared_ptr<MacosRefineTask> DispatchMacosRefineScheduler::schedule(
    double delaySeconds, std::function<void()> work) {
  // The queue and the returned task share one item, which is how cancel() reaches work already
  // queued.
  auto item = std::make_shared<platform::DispatchWorkItem>(std::move(work));
  dispatch_.mainAsyncAfter(delaySeconds, item);
  return std::make_shared<DispatchMacosRefineTask>(std::move(item));
}

DispatchMacosRefineExecutor::DispatchMacosRefineExecutor(platform::Dispatcher& dispatch)
    : dispatch_(dispatch),
      queue_(dispatch.makeSerialQueue(kQueueLabel, platform::QualityOfService::userInitiated)) {}

void DispatchMacosRefineExecutor::run(std::function<MacosRenderState()> work,
                                      std::function<void(const MacosRenderState&)> render) {
  // The block captures the dispatcher, not the executor, so a queued refinement needs only the
  // dispatcher to stay alive.
  platform::Dispatcher* dispatch = &dispatch_;
  queue_->async([dispatch, work = std::move(work), render = std::move(render)]() mutable {
    MacosRenderState state = work();
    dispatch->mainAsync([render = std::move(render), state = std::move(state)] { render(state); });
  });
}

}  // namespace vanterol_frontend
