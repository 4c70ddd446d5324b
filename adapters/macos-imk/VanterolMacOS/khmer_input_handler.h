// One controller's key handling: sends keys to the adapter object, renders
// the answers (commit, marked text, panel) and debounces refinement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Generated/macos_imk_session.h"
#include "refine_scheduling.h"
#include "text_client.h"

namespace vanterol_frontend {

class KhmerInputHandler : public std::enable_shared_from_this<KhmerInputHandler> {
 public:
  static constexpr std::uint32_t kCommandFlag = 0x100000;
  static constexpr double kRefineDelaySeconds = 0.18;

  static std::shared_ptr<KhmerInputHandler> create(std::shared_ptr<TextClient> client,
                                                   std::shared_ptr<MacosImkSession> session,
                                                   std::shared_ptr<MacosRefineScheduler> scheduler,
                                                   std::shared_ptr<MacosRefineExecutor> executor);

  std::function<void(const MacosRenderState&)> onPanelUpdate;
  std::function<void()> onPanelHide;

  // Whether the key was consumed.
  bool handleKey(std::uint32_t keyval, std::uint16_t macKeycode, std::uint32_t modifierFlags);
  // Discards the composition; nothing is inserted.
  void cancelComposition();
  // Resets the session and hides the panel; the marked text stays.
  void deactivate();

  MacosImkSession& session() { return *session_; }
  bool hasMarkedText() const { return hasMarkedText_; }

 private:
  KhmerInputHandler(std::shared_ptr<TextClient> client, std::shared_ptr<MacosImkSession> session,
                    std::shared_ptr<MacosRefineScheduler> scheduler,
                    std::shared_ptr<MacosRefineExecutor> executor);

  void render(const MacosRenderState& state);
  void scheduleModelRefine(const std::string& raw);
  void cancelPendingRefine();

  std::shared_ptr<TextClient> client_;
  std::shared_ptr<MacosImkSession> session_;
  bool hasMarkedText_ = false;
  std::shared_ptr<MacosRefineScheduler> refineScheduler_;
  std::shared_ptr<MacosRefineExecutor> refineExecutor_;
  std::shared_ptr<MacosRefineTask> pendingRefine_;
  // Bumped by every key, cancellation and deactivation: a refinement answer
  // that comes back after any of them may describe a state that is gone, so
  // the adapter's current state is rendered in its place.
  std::uint64_t sequence_ = 0;
};

}  // namespace vanterol_frontend
