/*
 * Joins the framework's controller calls to one input handler and one candidate panel. create()
 * builds the framework base, the text client adapter, the engine session, the two dispatch helpers
 * and the handler, in that order. Keys travel from handleEvent() to the handler; render states
 * come back through onPanelUpdate and onPanelHide and move the panel to a rectangle asked of the
 * client. The constructor leaves base_, handler_ and anchorLogger_ null, so the other methods rely
 * on create() having finished.
 */
#include "Controller/khmer_input_controller.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Input/keyval_mapping.h"
#include "Platform/text_units.h"

namespace vanterol_frontend {

namespace {

// The handler's text client over the controller; once the controller is
// gone it has no client and no attributes.
class IMKTextClientAdapter final : public TextClient {
 public:
  IMKTextClientAdapter(std::function<platform::TextInputClient*()> client,
                       std::function<platform::TextAttributes()> markAttributes)
      : client_(std::move(client)), markAttributes_(std::move(markAttributes)) {}

  platform::TextInputClient* client() override { return client_(); }

  void setMarkedText(std::string_view text) override {
    // Asked afresh on each call, because the provider starts to answer null once the controller is
    // destroyed.
    platform::TextInputClient* c = client_();
    if (c == nullptr) return;
    const platform::AttributedText marked{std::string(text), markAttributes_()};
    // The selection is an empty range after the last character, counted in UTF-16 units and not in
    // bytes: the single letter U+1780 is three UTF-8 bytes but one unit, giving {1, 0}.
    c->setMarkedText(marked, platform::Range{platform::utf16Length(text), 0}, platform::kNoRange);
  }

 private:
  std::function<platform::TextInputClient*()> client_;
  std::function<platform::TextAttributes()> markAttributes_;
};

constexpr int kMarkStyle = 5;

}  // namespace

// The context is kept by reference and must outlive the controller.
KhmerInputController::KhmerInputController(const FrontEndContext& context)
    : context_(context), panel_(std::make_unique<CandidatePanel>(context.platform)) {}

std::shared_ptr<KhmerInputController> KhmerInputController::create(
    const FrontEndContext& context, platform::InputMethodServer& server, void* delegate,
    platform::TextInputClient* client) {
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<KhmerInputController> self(new KhmerInputController(context));
  self->base_ = context.platform.inputMethods.makeControllerBase();
  if (!self->base_ || !self->base_->initWithServer(server, delegate, client)) return nullptr;

  // Before the first adapter object exists, so its warm-up sees the provider.
  (void)context.arming.armed(context.platform);

  // The callbacks hold the controller weakly. The controller owns handler_, so a strong capture in
  // the handler's callbacks would form a cycle and neither object would be destroyed.
  std::weak_ptr<KhmerInputController> weak = self;
  auto textClient = std::make_shared<IMKTextClientAdapter>(
      [weak]() -> platform::TextInputClient* {
        auto c = weak.lock();
        return c ? c->base_->client() : nullptr;
      },
      [weak]() -> platform::TextAttributes {
        auto c = weak.lock();
        if (!c) return {};
        return c->base_->markForStyle(kMarkStyle, platform::kNoRange).value_or(
            platform::TextAttributes{});
      });
  // The session's constructor runs the interface check, which may stop the process. A failed
  // engine constructor call does not fail create(): the session then has handle 0 and answers
  // empty states.
  auto session = std::make_shared<MacosImkSession>(context.bridge);
  auto scheduler = std::make_shared<DispatchMacosRefineScheduler>(context.platform.dispatch);
  auto executor = std::make_shared<DispatchMacosRefineExecutor>(context.platform.dispatch);
  self->handler_ = KhmerInputHandler::create(std::move(textClient), std::move(session),
                                             std::move(scheduler), std::move(executor));
  self->handler_->onPanelUpdate = [weak](const MacosRenderState& state) {
    if (auto c = weak.lock()) c->panelUpdate(state);
  };
  self->handler_->onPanelHide = [weak] {
    if (auto c = weak.lock()) c->panelHide();
  };
  const std::string subsystem = context.platform.bundle.bundleIdentifier().value_or("");
  self->anchorLogger_ = context.platform.log.logger(subsystem, "anchor");
  return self;
}

void KhmerInputController::activateServer() { (void)handler_->session().activate(); }

void KhmerInputController::deactivateServer() { handler_->deactivate(); }

void KhmerInputController::commitComposition() { handler_->cancelComposition(); }

// Anything but a key press is declined with false before any mapping; for a key press the handler
// decides whether it was used up.
bool KhmerInputController::handleEvent(const platform::KeyEvent* event) {
  if (event == nullptr || event->type != platform::EventType::keyDown) return false;
  const SessionKeyInput key = sessionKeyInput(*event);
  return handler_->handleKey(key.keyval, key.keycode, key.modifierFlags);
}

void KhmerInputController::updateCursorRect(const platform::Rect& rect) {
  // Rounds first, then limits to the 32-bit range, since casting an out-of-range double is
  // undefined: 10.5 becomes 11 and 3e9 becomes 2147483647.
  auto clamp = [](double v) {
    return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
  };
  (void)handler_->session().setCursorLocation(clamp(rect.minX()), clamp(rect.minY()),
                                              clamp(rect.size.width), clamp(rect.size.height));
}

void KhmerInputController::toggleInputMode() {
  // The toggle resets the composition; take its marked text down first.
  handler_->cancelComposition();
  (void)handler_->session().toggleInputMode();
}

void KhmerInputController::panelUpdate(const MacosRenderState& state) {
  // The panel takes the new content even when there is no client; it is then just not placed or
  // shown.
  panel_->update(state);
  platform::TextInputClient* client = base_->client();
  if (client == nullptr) return;
  const std::uint64_t units = platform::utf16Length(state.preedit);
  // Index of the last UTF-16 unit: three units ask for index 2. Zero units are handled apart
  // because the unsigned 0 - 1 would wrap.
  const std::int64_t index = units == 0 ? 0 : static_cast<std::int64_t>(units - 1);
  platform::Rect lineRect;
  (void)client->attributesForCharacterIndex(static_cast<std::uint64_t>(index), &lineRect);
  logCaretRect(index, lineRect);
  panel_->show(lineRect);
}

void KhmerInputController::panelHide() { panel_->orderOut(); }

void KhmerInputController::logCaretRect(std::int64_t index, const platform::Rect& lineRect) {
  // Tested first so that the message is not built when the log level is off.
  if (!anchorLogger_->isDefaultEnabled()) return;
  anchorLogger_->logDefault("[DEBUG-macos-imk-runtime] index=" + std::to_string(index) +
                            " lineRect=" + platform::describe(lineRect));
}

}  // namespace vanterol_frontend
