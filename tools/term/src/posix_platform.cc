/*
 * Provides the platform services the input method expects, built on POSIX calls and a terminal:
 * dispatch, logging, windows, text fields and the framework that connects controllers to fields.
 * The thread that calls run_once() runs descriptor callbacks, timers and main-queue blocks, while
 * each serial queue runs its blocks on a thread of its own. The two sides meet in the
 * mutex-guarded main queue, the in_flight_ count and a pipe that ends a sleeping poll. On the
 * input side, a key goes to the focused field's controller first and to the field itself only if
 * it was not consumed.
 */
#include "vanterol/term/posix_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <stdexcept>

#include "Platform/plain_text_field.h"
#include "vanterol/term/display_width.h"
#include "vanterol/term/graphemes.h"
#include "vanterol/term/terminal_keys.h"

namespace vanterol_term {

// ---- dispatch ---------------------------------------------------------------

ThreadSerialQueue::ThreadSerialQueue(std::string label, PosixDispatcher& dispatcher)
    : label_(std::move(label)),
      dispatcher_(dispatcher),
      shared_(std::make_shared<Shared>()),
      thread_([shared = shared_, &dispatcher] { loop(shared, dispatcher); }) {}

// Blocks already queued still run, because the loop leaves only when the queue is empty. The
// worker holds its own reference to the shared state, which can therefore outlive this object when
// the thread is handed to the dispatcher.
ThreadSerialQueue::~ThreadSerialQueue() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Released by one of its own blocks: a thread cannot join itself.
    dispatcher_.adopt_worker(std::move(thread_),
                             std::shared_ptr<std::atomic<bool>>(shared_, &shared_->ended));
  } else {
    thread_.join();
  }
}

void ThreadSerialQueue::async(std::function<void()> block) {
  // Counted before the block is visible to the worker. The other way round, the worker could
  // finish and subtract first, and idle() could miss work that is already queued.
  dispatcher_.in_flight_.fetch_add(1);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->blocks.push_back(std::move(block));
  }
  shared_->changed.notify_one();
}

// Gets the shared state and not the queue object, since a block may destroy the queue while this
// loop is still running.
void ThreadSerialQueue::loop(const std::shared_ptr<Shared>& shared, PosixDispatcher& dispatcher) {
  for (;;) {
    std::function<void()> block;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait(lock, [&] { return shared->stopping || !shared->blocks.empty(); });
      // Woken with nothing queued means stopping; as long as blocks remain, they are run first.
      if (shared->blocks.empty()) break;
      block = std::move(shared->blocks.front());
      shared->blocks.pop_front();
    }
    // Runs with the mutex free, so a block can queue more work on its own queue.
    block();
    // What the block held goes before the work counts as done, so that an
    // idle dispatcher has seen everything it released.
    block = nullptr;
    // After the block: what it posted to the main queue is there already.
    dispatcher.in_flight_.fetch_sub(1);
    // The dispatcher may be asleep in poll while run_for() waits for the count to reach zero.
    dispatcher.wake();
  }
  shared->ended.store(true);
}

// Both ends are non-blocking: wake() must not hang on a full pipe, and run_once() reads until the
// pipe is empty.
PosixDispatcher::PosixDispatcher() {
  if (::pipe(wake_pipe_) != 0) throw std::runtime_error("cannot create the wake-up pipe");
  for (int fd : wake_pipe_) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

PosixDispatcher::~PosixDispatcher() {
  // Joined before the pipe is closed, because a worker still finishing its blocks calls wake().
  join_ended_workers(/*all=*/true);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void PosixDispatcher::adopt_worker(std::thread worker, std::shared_ptr<std::atomic<bool>> ended) {
  // Called on the very thread being handed over, so the clean-up comes before it joins the list.
  // It also has to precede the lock, since it takes the same mutex.
  join_ended_workers(/*all=*/false);
  std::lock_guard lock(orphans_mutex_);
  orphans_.push_back(Orphan{std::move(worker), std::move(ended)});
}

void PosixDispatcher::join_ended_workers(bool all) {
  std::vector<Orphan> done;
  {
    std::lock_guard lock(orphans_mutex_);
    // Workers still running move to the front and stay, the ended ones are taken out; with all
    // set, every worker is taken. The joins come after the lock is released, so a long join does
    // not block a thread that wants to add itself.
    auto keep = std::partition(orphans_.begin(), orphans_.end(),
                               [&](const Orphan& o) { return !all && !o.ended->load(); });
    std::move(keep, orphans_.end(), std::back_inserter(done));
    orphans_.erase(keep, orphans_.end());
  }
  for (Orphan& o : done) o.worker.join();
}

void PosixDispatcher::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const auto n = ::write(wake_pipe_[1], &byte, 1);
}

void PosixDispatcher::mainAsync(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    main_.push_back(std::move(block));
  }
  wake();
}

void PosixDispatcher::mainAsyncAfter(double seconds,
                                     std::shared_ptr<platform::DispatchWorkItem> item) {
  // Negative delays become 0, and the upper limit of a million seconds, about eleven and a half
  // days, keeps the conversion to clock ticks from overflowing.
  const auto delay = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e6)));
  // Declared outside the locked block, so the cancelled items are destroyed after the mutex is
  // released; what they hold may call back into the dispatcher.
  std::vector<Timer> cancelled;
  {
    std::lock_guard lock(mutex_);
    cancelled = take_cancelled();
    timers_.push_back(Timer{Clock::now() + delay, next_order_++, std::move(item)});
  }
  wake();
}

// The caller must hold mutex_ and should let the result die only after releasing it. The partition
// may reorder the remaining timers, which does no harm because run_once() picks them by due time
// and order number.
std::vector<PosixDispatcher::Timer> PosixDispatcher::take_cancelled() {
  std::vector<Timer> cancelled;
  const auto keep = std::partition(timers_.begin(), timers_.end(),
                                   [](const Timer& t) { return !t.item->isCancelled(); });
  std::move(keep, timers_.end(), std::back_inserter(cancelled));
  timers_.erase(keep, timers_.end());
  return cancelled;
}

std::shared_ptr<platform::SerialQueue> PosixDispatcher::makeSerialQueue(
    std::string label, platform::QualityOfService) {
  return std::make_shared<ThreadSerialQueue>(std::move(label), *this);
}

void PosixDispatcher::watch(int fd, std::function<void()> on_readable) {
  // run_once() goes through this list without a lock, so descriptors are added on the thread that
  // runs the dispatcher.
  watched_.emplace_back(fd, std::move(on_readable));
}

std::optional<Clock::time_point> PosixDispatcher::next_due() const {
  std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> due;
  for (const auto& t : timers_) {
    if (!due || t.due < *due) due = t.due;
  }
  return due;
}

// Timers do not count: a dispatcher with only future timers is idle.
bool PosixDispatcher::idle() const {
  // In this order: a finished block has posted its answer before it stops counting.
  if (in_flight_.load() != 0) return false;
  std::lock_guard lock(mutex_);
  return main_.empty();
}

// One turn: sleep until something happens, then serve descriptors, timers and main-queue blocks in
// that order. Without a deadline the sleep ends at the next timer or wake-up; a deadline already
// past makes the turn handle only what is pending.
void PosixDispatcher::run_once(std::optional<Clock::time_point> deadline) {
  std::optional<Clock::time_point> until = next_due();
  if (deadline && (!until || *deadline < *until)) until = deadline;
  bool has_main;
  {
    std::lock_guard lock(mutex_);
    has_main = !main_.empty();
  }
  int timeout_ms = -1;
  if (has_main || stopping_.load()) {
    timeout_ms = 0;
  } else if (until) {
    // Rounded up, so 0.4 ms left sleeps 1 ms; rounding down would give 0 and spin until the timer
    // is due. The sleep is cut at a minute, and a longer wait just takes several turns.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  }
  std::vector<pollfd> fds;
  fds.push_back({wake_pipe_[0], POLLIN, 0});
  // The wake-up pipe has slot 0, so slot i belongs to watched_[i - 1].
  for (const auto& [fd, _] : watched_) fds.push_back({fd, POLLIN, 0});
  const int n = ::poll(fds.data(), fds.size(), timeout_ms);
  // An interrupted poll is no failure; the turn goes on to timers and blocks.
  if (n < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  if (n > 0) {
    if (fds[0].revents != 0) {
      char buf[64];
      // Many wake-ups may have piled up, and one turn answers them all. The read fails once the
      // pipe is empty, which ends the loop.
      while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      // Any event counts, hang-up and error included, so the callback's own read can find the end
      // of input.
      if (fds[i].revents != 0) watched_[i - 1].second();
    }
  }
  {
    // What a cancelled timer holds is released now, not when it would fall due.
    std::vector<Timer> cancelled;
    // The lock is declared after the vector and so released before it, which lets the cancelled
    // items be destroyed with the mutex free.
    std::lock_guard lock(mutex_);
    cancelled = take_cancelled();
  }
  // Timers that are due, earliest first.
  for (;;) {
    std::shared_ptr<platform::DispatchWorkItem> item;
    {
      std::lock_guard lock(mutex_);
      // Timers due at the same instant run in the order they were added.
      auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (it == timers_.end() || it->due > Clock::now()) break;
      // Taken out of the list before it runs and performed with the mutex free, so the item can
      // book itself or others again. The clock is read anew each round, so a timer that falls due
      // meanwhile still runs in this turn.
      item = std::move(it->item);
      timers_.erase(it);
    }
    item->perform();
  }
  // The blocks queued so far; blocks they queue wait for the next turn.
  std::deque<std::function<void()>> blocks;
  {
    std::lock_guard lock(mutex_);
    // If block A queues block B during this turn, B lands in the now empty main_, and the next
    // turn finds it there and does not sleep.
    blocks.swap(main_);
  }
  for (auto& block : blocks) block();
}

void PosixDispatcher::run() {
  while (!stopping_.load()) run_once(std::nullopt);
}

void PosixDispatcher::run_for(Clock::duration duration) {
  // The duration is a minimum. Once it is over, turns of up to 50 ms go on until no worker block
  // is in flight and the main queue is empty, so a script step sees the answers to its key.
  const auto deadline = Clock::now() + duration;
  // At least one turn: a thread that was kept off the processor past the
  // deadline still runs every timer that fell due within the duration.
  do {
    run_once(deadline);
  } while (!stopping_.load() && Clock::now() < deadline);
  while (!stopping_.load() && !idle()) run_once(Clock::now() + std::chrono::milliseconds(50));
}

// ---- services ---------------------------------------------------------------

namespace {

// Continues after partial writes and interruptions; any other error drops the remaining text, as
// there is nowhere left to report it.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class StderrLogger final : public platform::Logger {
 public:
  StderrLogger(bool enabled, std::string prefix) : enabled_(enabled), prefix_(std::move(prefix)) {}
  bool isDefaultEnabled() const override { return enabled_; }
  void logDefault(std::string_view message) override {
    if (!enabled_) return;
    // Prefix, message and newline are joined first and handed over together, so lines from
    // different threads are less likely to mix.
    std::string line = prefix_;
    line += message;
    line += '\n';
    write_all(2, line);
  }

 private:
  bool enabled_;
  std::string prefix_;
};

}  // namespace

std::shared_ptr<platform::Logger> StderrSystemLog::logger(std::string_view subsystem,
                                                          std::string_view category) {
  // The logger copies the enabled flag, so a later change of the setting affects only loggers made
  // afterwards.
  return std::make_shared<StderrLogger>(
      enabled_, std::string(subsystem) + " [" + std::string(category) + "] ");
}

void FdStandardError::write(std::string_view text) { write_all(2, text); }

// ---- windows ----------------------------------------------------------------

std::unique_ptr<platform::PanelWindow> TerminalWindowSystem::makePanel(
    const platform::PanelWindowSettings& settings) {
  auto panel = std::make_unique<TerminalPanel>();
  panel->setContentSize(settings.contentRect.size);
  // The list holds a plain pointer while the caller owns the panel, so an entry is usable only as
  // long as that owner keeps the panel alive.
  panels_.push_back(panel.get());
  return panel;
}

std::vector<platform::Screen> TerminalWindowSystem::screens() const {
  // A screen of 200 by 60 cells, lines 20 points high.
  const platform::Rect frame = platform::makeRect(0, 0, 200 * kCellPoints, 60 * 20);
  return {platform::Screen{frame, frame}};
}

double TerminalWindowSystem::measureText(std::string_view text,
                                         const platform::FontSpec& font) const {
  // At a font size of 15 one cell is kCellPoints wide and other sizes scale with it: 4 cells at
  // size 30 measure 8 * kCellPoints.
  return static_cast<double>(display_width(text)) * kCellPoints * font.size / 15.0;
}

// ---- input method -----------------------------------------------------------

void TerminalTextField::setMarkedText(const platform::AttributedText& text, platform::Range,
                                      platform::Range) {
  marked_ = text.text;
}

// The range is ignored: text always goes to the end of the document, which is where the marked
// text is shown.
void TerminalTextField::insertText(std::string_view text, platform::Range) {
  // In place of the marked text, as an application does for the no-range range.
  document_ += text;
  marked_.clear();
}

platform::TextAttributes TerminalTextField::attributesForCharacterIndex(std::uint64_t,
                                                                        platform::Rect* lineRect) {
  if (lineRect != nullptr) {
    const double top = 60 * 20 - 20.0 * (line_ + 1);
    *lineRect = platform::makeRect(
        static_cast<double>(display_width(document_)) * TerminalWindowSystem::kCellPoints, top,
        2, 18);
  }
  return {};
}

void TerminalTextField::applyUnconsumedKey(const platform::KeyEvent& event) {
  namespace flag = platform::modifier_flag;
  // Shortcuts never change the document, they are only named for the status line. With both
  // modifiers held, the name starts with Cmd-.
  if ((event.modifierFlags & (flag::command | flag::control)) != 0) {
    std::string name = (event.modifierFlags & flag::command) != 0 ? "Cmd-" : "C-";
    last_key_ = "shortcut " + name + key_name(event);
    return;
  }
  const auto* named = keys::named_key_for_mac(event.keyCode);
  if (named != nullptr && named->keysym == keys::keysym::BackSpace) {
    // A whole character as the reader sees it, never half of a Khmer cluster.
    document_.erase(last_character_start(document_));
    last_key_.clear();
    return;
  }
  // The byte count before and after tells whether the key typed something.
  const std::size_t before = document_.size();
  platform::applyKeyToPlainText(document_, event);
  // A key that types nothing still reached the field: say which.
  last_key_ = document_.size() == before ? "key " + key_name(event) : std::string();
}

void TerminalInputMethodFramework::registerControllerClass(std::string name,
                                                           platform::ControllerFactory factory) {
  // Registering a name again replaces its factory. focus() looks the factory up only when a field
  // needs its first controller.
  classes_[std::move(name)] = std::move(factory);
}

std::shared_ptr<platform::InputMethodServer> TerminalInputMethodFramework::createServer(
    std::string_view, std::string_view) {
  // Has to happen before the first focus(), which cannot create a controller without a server.
  server_ = std::make_shared<platform::InputMethodServer>();
  return server_;
}

void TerminalInputMethodFramework::runEventLoop() {
  // Returns at once if no loop was set.
  if (eventLoop) eventLoop();
}

namespace {

class TerminalControllerBase final : public platform::InputControllerBase {
 public:
  explicit TerminalControllerBase(TerminalInputMethodFramework& framework)
      : framework_(framework) {}
  bool initWithServer(platform::InputMethodServer&, void*, platform::TextInputClient*) override {
    return true;
  }
  // Answers with whichever field is current at the time of the call, not the field the controller
  // was made for, so focus() must choose carefully when it changes current_.
  platform::TextInputClient* client() override { return framework_.current(); }
  std::optional<platform::TextAttributes> markForStyle(int, platform::Range) override {
    return platform::TextAttributes{{"underline", "single"}};
  }

 private:
  TerminalInputMethodFramework& framework_;
};

}  // namespace

std::unique_ptr<platform::InputControllerBase> TerminalInputMethodFramework::makeControllerBase() {
  return std::make_unique<TerminalControllerBase>(*this);
}

platform::InputController* TerminalInputMethodFramework::focus(TerminalTextField& field) {
  // Focusing the current field again changes nothing and does not activate its controller a second
  // time.
  if (current_ == &field) return currentController();
  if (auto* old = currentController()) {
    // As the framework does when a field loses focus: the composition is
    // settled first, so no marked text outlives it in the field left behind.
    old->commitComposition();
    old->deactivateServer();
  }
  // Changed only after the old controller has settled its composition; earlier, the committed text
  // would go to the new field through client().
  current_ = &field;
  // Each field keeps its own controller for later visits. If none can be made, the empty slot
  // stays, and the next move back to this field tries again.
  auto& controller = controllers_[&field];
  if (!controller) {
    auto it = classes_.find("KhmerInputController");
    if (it == classes_.end() || !server_) return nullptr;
    controller = it->second(*server_, nullptr, &field);
  }
  if (controller) controller->activateServer();
  return controller.get();
}

platform::InputController* TerminalInputMethodFramework::currentController() {
  // Gives null before the first focus and also for a field whose controller could not be created,
  // so callers must check.
  auto it = controllers_.find(current_);
  return it == controllers_.end() ? nullptr : it->second.get();
}

bool TerminalInputMethodFramework::type(const platform::KeyEvent& event) {
  platform::InputController* controller = currentController();
  // Without a controller the key counts as not consumed and goes straight to the field, which then
  // acts as a plain text field.
  const bool consumed = controller != nullptr && controller->handleEvent(&event);
  if (!consumed && current_ != nullptr) current_->applyUnconsumedKey(event);
  return consumed;
}

}  // namespace vanterol_term
