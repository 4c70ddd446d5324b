// One controller per client text field: wires the candidate panel, the
// adapter handle and the input handler together and forwards the
// framework's calls. It holds no editing logic of its own.
#pragma once

#include <memory>

#include "Generated/bridge_binding.h"
#include "ModelArming/macos_model_arming.h"
#include "Platform/platform.h"
#include "Views/candidate_panel.h"
#include "khmer_input_handler.h"

namespace vanterol_frontend {

// What every controller of the process shares.
struct FrontEndContext {
  const platform::Platform& platform;
  const BridgeBinding& bridge;
  MacosModelArming& arming;
};

class KhmerInputController final : public platform::InputController,
                                   public std::enable_shared_from_this<KhmerInputController> {
 public:
  static constexpr const char* kClassName = "KhmerInputController";

  // None when the framework's base initialiser refuses the controller.
  static std::shared_ptr<KhmerInputController> create(const FrontEndContext& context,
                                                      platform::InputMethodServer& server,
                                                      void* delegate,
                                                      platform::TextInputClient* client);

  void activateServer() override;
  void deactivateServer() override;
  void commitComposition() override;
  bool handleEvent(const platform::KeyEvent* event) override;

  // Not called by the framework; kept for callers that track the caret or
  // switch layouts themselves.
  void updateCursorRect(const platform::Rect& rect);
  void toggleInputMode();

  KhmerInputHandler& handler() { return *handler_; }
  CandidatePanel& panel() { return *panel_; }

 private:
  explicit KhmerInputController(const FrontEndContext& context);

  void panelUpdate(const MacosRenderState& state);
  void panelHide();
  void logCaretRect(std::int64_t index, const platform::Rect& lineRect);

  const FrontEndContext& context_;
  std::shared_ptr<KhmerInputHandler> handler_;
  std::unique_ptr<CandidatePanel> panel_;
  std::unique_ptr<platform::InputControllerBase> base_;
  std::shared_ptr<platform::Logger> anchorLogger_;
};

}  // namespace vanterol_frontend
