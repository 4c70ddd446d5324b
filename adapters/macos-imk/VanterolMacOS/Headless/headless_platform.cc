/*
 * Replaces the macOS services with in-memory objects that a test drives by hand and then inspects.
 * Work given to the dispatcher waits until drainMain, runUntilIdle or advance runs it on the
 * calling thread. A key enters through type and goes to the controller, whose calls on its client
 * land in the simulated field; a key-down left unconsumed is then applied to that field. Before
 * connect can give a controller, a factory must be registered under controllerClassName.
 */
#include "Headless/headless_platform.h"

#include <algorithm>

#include "Platform/plain_text_field.h"
#include "vanterol/support/utf8.h"

namespace vanterol_frontend::headless {

// ---- dispatch ---------------------------------------------------------------

void ManualSerialQueue::async(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  blocks_.push_back(std::move(block));
}

std::size_t ManualSerialQueue::runAll() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> block;
    {
      // The lock covers only the taking of a block and is released before it runs, so a block may
      // call async on this same queue without deadlocking.
      std::lock_guard lock(mutex_);
      if (blocks_.empty()) return ran;
      block = std::move(blocks_.front());
      blocks_.pop_front();
    }
    block();
    ++ran;
  }
}

std::size_t ManualSerialQueue::pending() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

void ManualDispatcher::mainAsync(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  main_.push_back(std::move(block));
}

void ManualDispatcher::mainAsyncAfter(double seconds, std::shared_ptr<DispatchWorkItem> item) {
  std::lock_guard lock(mutex_);
  // A negative delay counts as zero: at clock 0.5, a delay of -1 falls due at 0.5. The order
  // number separates timers with equal due times.
  timers_.push_back(Timer{now_ + std::max(seconds, 0.0), nextOrder_++, std::move(item)});
}

std::shared_ptr<SerialQueue> ManualDispatcher::makeSerialQueue(std::string label,
                                                               QualityOfService qos) {
  auto queue = std::make_shared<ManualSerialQueue>(std::move(label), qos);
  std::lock_guard lock(mutex_);
  // The dispatcher keeps its own share, so runUntilIdle still runs the queue's blocks after the
  // caller has dropped its pointer.
  queues_.push_back(queue);
  return queue;
}

void ManualDispatcher::drainMain() {
  for (;;) {
    std::function<void()> block;
    {
      std::lock_guard lock(mutex_);
      if (main_.empty()) return;
      block = std::move(main_.front());
      main_.pop_front();
    }
    block();
  }
}

void ManualDispatcher::runUntilIdle() {
  for (;;) {
    drainMain();
    std::size_t ran = 0;
    std::vector<std::shared_ptr<ManualSerialQueue>> queues;
    {
      std::lock_guard lock(mutex_);
      // The list is copied because a running block may call makeSerialQueue, which takes this
      // mutex and can reallocate queues_. A queue added that way gets its turn in the next round.
      queues = queues_;
    }
    for (const auto& q : queues) ran += q->runAll();
    // A serial block may post to the main queue, and the reverse, so the loop ends only after a
    // round that ran no serial block and left the main queue empty. Timers are not touched here;
    // they need advance.
    if (ran == 0 && pendingMain() == 0) return;
  }
}

void ManualDispatcher::advance(double seconds) {
  const double target = now_ + seconds;
  for (;;) {
    Timer next;
    {
      std::lock_guard lock(mutex_);
      // The earliest due time wins, and equal times run in the order they were scheduled. The
      // search starts afresh each round, so timers added by an item are seen too.
      auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      // A small tolerance keeps 0.06 + 0.12 from missing a timer due at 0.18.
      if (it == timers_.end() || it->due > target + 1e-9) break;
      next = *it;
      timers_.erase(it);
      // The clock moves before the item runs, so delays the item asks for count from its own due
      // time. With advance(0.2) from 0, an item at 0.06 that schedules another 0.12 later makes it
      // due at 0.18, and both run in this call.
      now_ = std::max(now_, next.due);
    }
    // A cancelled item is removed and moves the clock like the others, but perform skips its
    // block.
    next.item->perform();
    // Main-queue blocks posted by the item run before the next timer. Serial queues are not run
    // here, and if no timer is due the main queue is not drained either.
    drainMain();
  }
  now_ = target;
}

std::size_t ManualDispatcher::pendingTimers() const {
  std::lock_guard lock(mutex_);
  // Cancelled items stay in timers_ until advance reaches them, so they have to be filtered out of
  // the count.
  return static_cast<std::size_t>(std::count_if(
      timers_.begin(), timers_.end(), [](const Timer& t) { return !t.item->isCancelled(); }));
}

std::size_t ManualDispatcher::pendingMain() const {
  std::lock_guard lock(mutex_);
  return main_.size();
}

// ---- windows ----------------------------------------------------------------

RecordingPanelWindow::RecordingPanelWindow(const PanelWindowSettings& s)
    : settings(s), frame_(s.contentRect) {}

void RecordingPanelWindow::orderFrontRegardless() {
  visible_ = true;
  ++orderFrontCount;
}

std::unique_ptr<PanelWindow> HeadlessWindowSystem::makePanel(const PanelWindowSettings& settings) {
  auto panel = std::make_unique<RecordingPanelWindow>(settings);
  // Nothing takes the plain pointer out again, so an entry may be used only while the caller still
  // holds its panel.
  panels.push_back(panel.get());
  return panel;
}

std::optional<Screen> HeadlessWindowSystem::mainScreen() const {
  if (screenList.empty()) return std::nullopt;
  return screenList.front();
}

double HeadlessWindowSystem::measureText(std::string_view text, const FontSpec& font) const {
  const std::string valid = vanterol_support::decode_lossy(text);
  // With advance 8, "abc" measures 3 * 8 * 15 / 15 = 24 at size 15 and 48 at size 30. Scalars are
  // counted, not glyphs, so a letter with a combining mark counts as two.
  return static_cast<double>(vanterol_support::scalar_count(valid)) * advance * font.size / 15.0;
}

// ---- services ---------------------------------------------------------------

class RecordingLogger final : public Logger {
 public:
  // The log is held by reference and must outlive its loggers, even though they are handed out as
  // shared pointers.
  RecordingLogger(RecordingSystemLog& log, std::string subsystem, std::string category)
      : log_(log), subsystem_(std::move(subsystem)), category_(std::move(category)) {}
  bool isDefaultEnabled() const override { return log_.enabled; }
  void logDefault(std::string_view message) override {
    // Loggers of one log share its list and mutex, so entries keep one order across categories and
    // threads. The enabled flag is not consulted here; callers ask isDefaultEnabled first.
    std::lock_guard lock(log_.mutex_);
    log_.entries_.push_back({subsystem_, category_, std::string(message)});
  }

 private:
  RecordingSystemLog& log_;
  std::string subsystem_, category_;
};

std::shared_ptr<Logger> RecordingSystemLog::logger(std::string_view subsystem,
                                                   std::string_view category) {
  return std::make_shared<RecordingLogger>(*this, std::string(subsystem), std::string(category));
}

std::vector<RecordingSystemLog::Entry> RecordingSystemLog::entries(std::string_view category) const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out;
  for (const auto& e : entries_) {
    // The category alone decides, whatever the subsystem.
    if (e.category == category) out.push_back(e);
  }
  return out;
}

std::optional<std::string> FakeEnvironment::get(const std::string& name) const {
  auto it = values.find(name);
  // An unset name gives nullopt, while a name set to "" gives an empty string.
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// ---- input method -----------------------------------------------------------

void SimulatedTextField::setMarkedText(const AttributedText& text, Range selection, Range) {
  // The marked text is replaced whole and the replacement range is ignored. The document stays as
  // it is until insertText.
  marked = text.text;
  markedSelection = selection;
  markedAttributes = text.attributes;
  events.push_back("mark:" + text.text);
}

void SimulatedTextField::insertText(std::string_view text, Range) {
  // Replaces the marked text, as an application does for the no-range range.
  document += text;
  // Only the text is cleared; markedSelection and markedAttributes keep the values of the last
  // setMarkedText.
  marked.clear();
  events.push_back("insert:" + std::string(text));
}

TextAttributes SimulatedTextField::attributesForCharacterIndex(std::uint64_t index,
                                                               Rect* lineRect) {
  askedIndexes.push_back(index);
  // With fillsLineRect off, the caller's rectangle is left untouched, as from a client that
  // reports no line.
  if (fillsLineRect && lineRect != nullptr) *lineRect = caretLine;
  return {{"font", "system"}};
}

void SimulatedTextField::applyUnconsumedKey(const KeyEvent& event) {
  // Command-C records "shortcut:c" and leaves the document alone. Shift and Option are not tested
  // here, so such keys go on as text.
  if ((event.modifierFlags & (modifier_flag::command | modifier_flag::control)) != 0) {
    events.push_back("shortcut:" + event.characters.value_or(""));
    return;
  }
  platform::applyKeyToPlainText(document, event);
}

void HeadlessInputMethodFramework::registerControllerClass(std::string name,
                                                           ControllerFactory factory) {
  classes_[std::move(name)] = std::move(factory);
}

std::shared_ptr<InputMethodServer> HeadlessInputMethodFramework::createServer(
    std::string_view name, std::string_view) {
  // The name is stored before the failure check, so a test can read it even when creation fails.
  connectionName = std::string(name);
  if (serverCreationFails) return nullptr;
  server_ = std::make_shared<InputMethodServer>();
  return server_;
}

namespace {

class HeadlessControllerBase final : public InputControllerBase {
 public:
  explicit HeadlessControllerBase(HeadlessInputMethodFramework& framework)
      : framework_(framework) {}
  bool initWithServer(InputMethodServer&, void*, TextInputClient*) override {
    return !framework_.baseInitFails;
  }
  // Read afresh at each call, so focus also changes the client of controllers made earlier, and
  // the result may be null.
  TextInputClient* client() override { return framework_.current; }
  std::optional<TextAttributes> markForStyle(int style, Range) override {
    if (style != 5) return std::nullopt;
    return framework_.markAttributes;
  }

 private:
  HeadlessInputMethodFramework& framework_;
};

}  // namespace

std::unique_ptr<InputControllerBase> HeadlessInputMethodFramework::makeControllerBase() {
  return std::make_unique<HeadlessControllerBase>(*this);
}

std::shared_ptr<InputController> HeadlessInputMethodFramework::connect(SimulatedTextField& field) {
  auto it = classes_.find(controllerClassName);
  if (it == classes_.end()) return nullptr;
  if (!server_) server_ = std::make_shared<InputMethodServer>();
  // Set before the factory runs, so a controller that asks its base for the client while being
  // built already gets this field.
  current = &field;
  return it->second(*server_, nullptr, &field);
}

bool HeadlessInputMethodFramework::type(InputController& controller, const KeyEvent& event) {
  const bool consumed = controller.handleEvent(&event);
  // The current field is read after the controller has handled the event, so a focus change made
  // meanwhile decides where the key lands. Events other than key-downs are never applied.
  if (!consumed && event.type == EventType::keyDown && current != nullptr) {
    current->applyUnconsumedKey(event);
  }
  return consumed;
}

// ---- keys -------------------------------------------------------------------

namespace {

// US-layout virtual key codes.
std::uint16_t usKeyCode(char c) {
  static const std::map<char, std::uint16_t> codes = {
      {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},
      {'c', 8},  {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16},
      {'t', 17}, {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'=', 24},
      {'9', 25}, {'7', 26}, {'-', 27}, {'8', 28}, {'0', 29}, {']', 30}, {'o', 31}, {'u', 32},
      {'[', 33}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'\'', 39}, {'k', 40}, {';', 41},
      {'\\', 42}, {',', 43}, {'/', 44}, {'n', 45}, {'m', 46}, {'.', 47}, {' ', 49}, {'`', 50},
  };
  const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  auto it = codes.find(lower);
  // A character outside the table, such as '!', gets 0, which is also the code of 'a'; the event's
  // characters tell them apart.
  return it == codes.end() ? 0 : it->second;
}

}  // namespace

KeyEvent keyDown(char c, std::uint64_t flags) {
  KeyEvent e;
  e.type = EventType::keyDown;
  e.keyCode = usKeyCode(c);
  // The flag is added to those the caller passed: keyDown('Q') gives code 12, Shift and the
  // characters "Q".
  if (c >= 'A' && c <= 'Z') flags |= modifier_flag::shift;
  e.modifierFlags = flags;
  e.characters = std::string(1, c);
  const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  e.charactersIgnoringModifiers = std::string(1, lower);
  return e;
}

KeyEvent specialKey(std::uint16_t keyCode, std::uint64_t flags) {
  KeyEvent e;
  e.type = EventType::keyDown;
  e.keyCode = keyCode;
  e.modifierFlags = flags;
  switch (keyCode) {
    case 36: e.characters = "\r"; break;
    case 48: e.characters = "\t"; break;
    case 49: e.characters = " "; break;
    case 51: e.characters = "\x7f"; break;
    case 53: e.characters = "\x1b"; break;
    // The text is present but empty, not nullopt, so keyvalForMacKeyCode gives 0 for such a key
    // unless the key table names it.
    default: e.characters = std::string(); break;
  }
  e.charactersIgnoringModifiers = e.characters;
  return e;
}

}  // namespace vanterol_frontend::headless
