#include "vanterol/macos_imk/macos_imk_session.h"

#include <chrono>
#include <exception>
#include <thread>

#include "session_access.h"
#include "vanterol/macos_imk/decoder_configs.h"
#include "vanterol/macos_imk/panic_log.h"

namespace vanterol_macos_imk {

using vanterol_session::ImeSession;
using vanterol_session::ImeSessionBuilder;

namespace {

constexpr auto kReadinessWait = std::chrono::milliseconds(500);

// An engine or the reason there is none; a factory that answers with no
// engine at all counts as failing.
std::unique_ptr<const vanterol_session::Engine> built_engine(EngineResult result) {
  if (!result) VANTEROL_THROW_INVARIANT("compiled-in lexicon data must be valid", result.error());
  if (!*result) VANTEROL_THROW_INVARIANT("compiled-in lexicon data must be valid", "no engine");
  return std::move(*result);
}

}  // namespace

tl::expected<MacosIMKSession::Handle, std::string> MacosIMKSession::new_(EngineFactory factory,
                                                                       Clock clock) {
  install_panic_logger();
  Handle adapter(new MacosIMKSession);
  adapter->clock_ = clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now);
  try {
    std::thread(&MacosIMKSession::warm_up, adapter, std::move(factory)).detach();
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("starting the warm-up thread failed: ") + e.what());
  }
  return adapter;
}

void MacosIMKSession::warm_up(Handle self, EngineFactory factory) {
  // The thread lets go of the adapter before it tells the outcome, so that
  // the front end's last release destroys it, never this thread later on.
  const std::shared_ptr<Readiness> ready = self->ready_;
  Warmth outcome = Warmth::Failed;
  try {
    ImeSessionBuilder builder;
    builder.live = built_engine(factory(macos_live_decoder_config()));
    builder.page_size = 10;
    builder.segmentation = 2;
    builder.input_mode = vanterol_session::InputMode::Roman;

    // The variable is read afresh each time, as the front end may set it while arming.
    const bool active = span_proposals_active(environment_text(kSpanProposalsVariable));
    append_log_line(warmup_log_line(active, environment_text(kSpanProposalsVariable)));
    if (active) {
      builder = std::move(builder).visible_refiner(built_engine(
          factory(visible_refiner_decoder_config(environment_text(kSpanProposalsVariable)))));
    }
    ImeSession session = std::move(builder).build();
    {
      std::lock_guard lock(self->session_mutex_);
      self->session_.emplace(std::move(session));
    }
    outcome = Warmth::Ready;
  } catch (...) {
    // Waiters learn of the failure at once instead of waiting on every key.
    report_current_exception(VANTEROL_HERE);
  }
  self.reset();
  finish_warm_up(*ready, outcome);
}

void MacosIMKSession::finish_warm_up(Readiness& ready, Warmth state) {
  {
    std::lock_guard lock(ready.mutex);
    ready.state = state;
  }
  ready.changed.notify_all();
}

void MacosIMKSession::prepare_key_thread(const ImeSession& session) {
  if (prepared_thread_ == std::this_thread::get_id()) return;
  session.live().prepare_thread();
  prepared_thread_ = std::this_thread::get_id();
}

void MacosIMKSession::wait_ready() {
  Readiness& ready = *ready_;
  std::unique_lock lock(ready.mutex);
  const auto start = clock_();
  while (ready.state == Warmth::Warming) {
    const auto elapsed = clock_() - start;
    if (elapsed >= kReadinessWait) break;
    // A spurious wakeup only shortens this round; the deadline stays.
    ready.changed.wait_for(lock, kReadinessWait - elapsed);
  }
}

MacosRenderState MacosIMKSession::track_preedit(MacosRenderState state) {
  std::lock_guard lock(last_preedit_mutex_);
  state.preedit_changed = state.preedit != last_preedit_;
  last_preedit_ = state.preedit;
  return state;
}

AdapterResult MacosIMKSession::activate() {
  return simple_operation(
      [](ImeSession& s) { s.process_command(vanterol_session::command::FocusIn{}); });
}

AdapterResult MacosIMKSession::deactivate() {
  return simple_operation([](ImeSession& s) { s.focus_out(); });
}

AdapterResult MacosIMKSession::cancel_composition() {
  return simple_operation([](ImeSession& s) { s.reset(); });
}

AdapterResult MacosIMKSession::toggle_input_mode() {
  return simple_operation([](ImeSession& s) { s.toggle_input_mode(); });
}

AdapterResult MacosIMKSession::set_cursor_location(std::int32_t x, std::int32_t y,
                                                   std::int32_t width, std::int32_t height) {
  return simple_operation([&](ImeSession& s) {
    s.process_command(vanterol_session::command::SetCursorLocation{x, y, width, height});
  });
}

}  // namespace vanterol_macos_imk

extern "C" void vanterol_ai_link_anchor() {
  try {
    auto adapter = vanterol_macos_imk::MacosIMKSession::new_();
    (void)adapter;
  } catch (...) {
  }
}
