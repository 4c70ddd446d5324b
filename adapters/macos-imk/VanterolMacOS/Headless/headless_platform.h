// A platform without a screen, for tests: simulated text fields that apply
// the keys the input method lets through, a dispatcher driven by hand on a
// virtual clock, a recording panel window, fixed text measurement, and fake
// screens, bundle, log, environment and standard error.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/platform.h"

namespace vanterol_frontend::headless {

using namespace vanterol_frontend::platform;  // NOLINT: the layer's own types

// ---- dispatch ---------------------------------------------------------------

class ManualSerialQueue final : public SerialQueue {
 public:
  ManualSerialQueue(std::string label, QualityOfService qos) : label(std::move(label)), qos(qos) {}
  void async(std::function<void()> block) override;
  // Runs every block queued so far (and any they queue). Returns how many ran.
  std::size_t runAll();
  std::size_t pending() const;

  const std::string label;
  const QualityOfService qos;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> blocks_;
};

class ManualDispatcher final : public Dispatcher {
 public:
  void mainAsync(std::function<void()> block) override;
  void mainAsyncAfter(double seconds, std::shared_ptr<DispatchWorkItem> item) override;
  std::shared_ptr<SerialQueue> makeSerialQueue(std::string label, QualityOfService qos) override;

  double now() const { return now_; }
  // Runs main-queue blocks until none is left.
  void drainMain();
  // Runs main-queue blocks and serial-queue blocks until all are empty.
  void runUntilIdle();
  // Moves the clock on, running each delayed item when it falls due.
  void advance(double seconds);
  // Delayed items not yet run and not cancelled.
  std::size_t pendingTimers() const;
  std::size_t pendingMain() const;
  const std::vector<std::shared_ptr<ManualSerialQueue>>& queues() const { return queues_; }

 private:
  struct Timer {
    double due;
    std::uint64_t order;
    std::shared_ptr<DispatchWorkItem> item;
  };
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> main_;
  std::vector<Timer> timers_;
  std::uint64_t nextOrder_ = 0;
  double now_ = 0;
  std::vector<std::shared_ptr<ManualSerialQueue>> queues_;
};

// ---- windows ----------------------------------------------------------------

class RecordingPanelWindow final : public PanelWindow {
 public:
  explicit RecordingPanelWindow(const PanelWindowSettings& settings);
  void setContent(const PanelViewModel& model) override { content = model; }
  void setContentSize(Size size) override { frame_.size = size; }
  Rect frame() const override { return frame_; }
  void setFrameOrigin(Point origin) override { frame_.origin = origin; }
  bool isVisible() const override { return visible_; }
  void orderFrontRegardless() override;
  void orderOut() override { visible_ = false; }

  const PanelWindowSettings settings;
  PanelViewModel content;
  int orderFrontCount = 0;

 private:
  Rect frame_;
  bool visible_ = false;
};

// Every scalar is `advance` points wide at size 15, in proportion otherwise.
class HeadlessWindowSystem final : public WindowSystem {
 public:
  std::unique_ptr<PanelWindow> makePanel(const PanelWindowSettings& settings) override;
  std::vector<Screen> screens() const override { return screenList; }
  std::optional<Screen> mainScreen() const override;
  double measureText(std::string_view text, const FontSpec& font) const override;

  std::vector<Screen> screenList{{makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)}};
  double advance = 8;
  // The panels made so far, newest last (owned by their makers).
  std::vector<RecordingPanelWindow*> panels;
};

// ---- services ---------------------------------------------------------------

class FakeBundle final : public Bundle {
 public:
  std::optional<std::string> bundleIdentifier() const override { return identifier; }
  std::optional<std::string> resourcePath() const override { return resources; }

  std::optional<std::string> identifier = std::string("org.vanterol.inputmethod.Khmer");
  std::optional<std::string> resources;
};

class RecordingSystemLog final : public SystemLog {
 public:
  struct Entry {
    std::string subsystem, category, message;
  };
  std::shared_ptr<Logger> logger(std::string_view subsystem, std::string_view category) override;
  std::vector<Entry> entries(std::string_view category) const;

  bool enabled = true;

 private:
  friend class RecordingLogger;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

class FakeEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override { values[name] = value; }
  std::map<std::string, std::string> values;
};

class RecordingStandardError final : public StandardError {
 public:
  void write(std::string_view text) override { written += text; }
  std::string written;
};

// ---- input method -----------------------------------------------------------

// A text field of an application: committed text, marked text, and the line
// rectangle it reports for the caret.
class SimulatedTextField final : public TextInputClient {
 public:
  void setMarkedText(const AttributedText& text, Range selection, Range replacement) override;
  void insertText(std::string_view text, Range replacement) override;
  TextAttributes attributesForCharacterIndex(std::uint64_t index, Rect* lineRect) override;

  // What an application does with a key the input method left alone.
  void applyUnconsumedKey(const KeyEvent& event);

  std::string document;
  std::string marked;
  Range markedSelection{0, 0};
  TextAttributes markedAttributes;
  Rect caretLine = makeRect(100, 500, 2, 18);
  bool fillsLineRect = true;
  std::vector<std::uint64_t> askedIndexes;
  // "insert:<text>", "mark:<text>", "shortcut:<chars>" in call order.
  std::vector<std::string> events;
};

class HeadlessInputMethodFramework final : public InputMethodFramework {
 public:
  void registerControllerClass(std::string name, ControllerFactory factory) override;
  std::shared_ptr<InputMethodServer> createServer(std::string_view connectionName,
                                                 std::string_view bundleIdentifier) override;
  void runEventLoop() override { ++eventLoopRuns; }
  std::unique_ptr<InputControllerBase> makeControllerBase() override;

  // The framework's side: a controller of the bundle's class for `field`,
  // made current; none when the class is unknown or refuses.
  std::shared_ptr<InputController> connect(SimulatedTextField& field);
  // Makes `field` the current client (none: nullptr).
  void focus(SimulatedTextField* field) { current = field; }
  // Sends a key-down to the controller; an unconsumed key reaches the field.
  bool type(InputController& controller, const KeyEvent& event);

  bool serverCreationFails = false;
  bool baseInitFails = false;
  std::string controllerClassName = "KhmerInputController";
  std::optional<std::string> connectionName;
  int eventLoopRuns = 0;
  SimulatedTextField* current = nullptr;
  TextAttributes markAttributes{{"underline", "thick"}};

 private:
  std::map<std::string, ControllerFactory> classes_;
  std::shared_ptr<InputMethodServer> server_;
};

// ---- keys -------------------------------------------------------------------

// A key-down for a character of the US layout; Shift for capitals.
KeyEvent keyDown(char c, std::uint64_t flags = 0);
// A key-down of a special key by key code (Return 36, Space 49, Delete 51, ...).
KeyEvent specialKey(std::uint16_t keyCode, std::uint64_t flags = 0);

// A whole platform over the fakes, with the process environment unless told otherwise.
struct HeadlessPlatform {
  HeadlessInputMethodFramework inputMethods;
  ManualDispatcher dispatch;
  HeadlessWindowSystem windows;
  FakeBundle bundle;
  RecordingSystemLog log;
  ProcessEnvironment processEnvironment;
  FakeEnvironment fakeEnvironment;
  RecordingStandardError standardError;

  Platform platform(bool fakeEnv = false) {
    Environment& env = fakeEnv ? static_cast<Environment&>(fakeEnvironment)
                               : static_cast<Environment&>(processEnvironment);
    return Platform{inputMethods, dispatch, windows, bundle, log, env, standardError};
  }
};

}  // namespace vanterol_frontend::headless
