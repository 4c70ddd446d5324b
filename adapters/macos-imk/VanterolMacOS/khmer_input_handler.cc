#include "khmer_input_handler.h"

namespace vanterol_frontend {

std::shared_ptr<KhmerInputHandler> KhmerInputHandler::create(
    std::shared_ptr<TextClient> client, std::shared_ptr<MacosImkSession> session,
    std::shared_ptr<MacosRefineScheduler> scheduler,
    std::shared_ptr<MacosRefineExecutor> executor) {
  return std::shared_ptr<KhmerInputHandler>(new KhmerInputHandler(
      std::move(client), std::move(session), std::move(scheduler), std::move(executor)));
}

KhmerInputHandler::KhmerInputHandler(std::shared_ptr<TextClient> client,
                                     std::shared_ptr<MacosImkSession> session,
                                     std::shared_ptr<MacosRefineScheduler> scheduler,
                                     std::shared_ptr<MacosRefineExecutor> executor)
    : client_(std::move(client)),
      session_(std::move(session)),
      refineScheduler_(std::move(scheduler)),
      refineExecutor_(std::move(executor)) {}

void KhmerInputHandler::cancelPendingRefine() {
  if (pendingRefine_) pendingRefine_->cancel();
  pendingRefine_.reset();
}

bool KhmerInputHandler::handleKey(std::uint32_t keyval, std::uint16_t macKeycode,
                                  std::uint32_t modifierFlags) {
  ++sequence_;
  if ((modifierFlags & kCommandFlag) != 0) {
    // The application gets the shortcut; a pending refinement may still
    // start, and its answer is dropped as overtaken.
    render(session_->cancelComposition());
    return false;
  }
  const MacosRenderState state = session_->handleEvent(keyval, macKeycode, modifierFlags);
  render(state);
  if (state.preeditChanged) {
    scheduleModelRefine(state.preedit);
  } else {
    cancelPendingRefine();
  }
  return state.consumed;
}

void KhmerInputHandler::cancelComposition() {
  ++sequence_;
  cancelPendingRefine();
  render(session_->cancelComposition());
}

void KhmerInputHandler::deactivate() {
  ++sequence_;
  cancelPendingRefine();
  (void)session_->deactivate();
  if (onPanelHide) onPanelHide();
}

void KhmerInputHandler::render(const MacosRenderState& state) {
  if (state.commitText && !state.commitText->empty()) {
    if (platform::TextInputClient* c = client_->client()) {
      c->insertText(*state.commitText, platform::kNoRange);
    }
    cancelPendingRefine();
  }
  if (!state.preedit.empty()) {
    client_->setMarkedText(state.preedit);
    hasMarkedText_ = true;
  } else if (hasMarkedText_ && state.preeditChanged) {
    client_->setMarkedText("");
    hasMarkedText_ = false;
  }
  if (!state.candidates.empty() || !state.segments.empty()) {
    if (onPanelUpdate) onPanelUpdate(state);
  } else if (onPanelHide) {
    onPanelHide();
  }
}

void KhmerInputHandler::scheduleModelRefine(const std::string& raw) {
  if (pendingRefine_) pendingRefine_->cancel();
  if (raw.empty()) return;
  std::weak_ptr<KhmerInputHandler> weak = weak_from_this();
  const std::uint64_t scheduledAt = sequence_;
  pendingRefine_ = refineScheduler_->schedule(kRefineDelaySeconds, [weak, raw, scheduledAt] {
    std::shared_ptr<KhmerInputHandler> self = weak.lock();
    if (!self) return;
    std::weak_ptr<KhmerInputHandler> renderTarget = weak;
    self->refineExecutor_->run(
        // Holds the handler, and so the session, until the refinement is done.
        [self, raw] { return self->session_->refreshSegmentedPreview(raw); },
        [renderTarget, scheduledAt](const MacosRenderState& state) {
          std::shared_ptr<KhmerInputHandler> handler = renderTarget.lock();
          if (!handler) return;
          if (handler->sequence_ == scheduledAt) {
            handler->render(state);
            return;
          }
          // Overtaken: this answer may be stale, yet the adapter may have
          // applied the refinement after the newer key was rendered. Show
          // the adapter's state as it is now, so the panel is what Return
          // commits; a refresh for no input computes nothing and changes
          // nothing.
          handler->render(handler->session_->refreshSegmentedPreview(""));
        });
  });
}

}  // namespace vanterol_frontend

