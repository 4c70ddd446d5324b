// The platform adapter object: one input session for one input controller.
//
// Construction returns at once; a detached warm-up thread builds the engines
// and the session. Until it has, every operation waits a bounded time and
// answers with the empty render state, so keys reach the application. The
// first key-thread operation (key, focus, cursor, mode) that finds the
// session, and the first after the key thread changes, sets up the live
// engine's working memory for that thread before it answers, so that this is
// done while the field still reports warming, not over the first keys.
//
// Locks, always taken in this order and never two at once: readiness,
// session, last pre-edit. Key events bump an atomic generation first, which
// makes every refinement that started earlier stale.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tl/expected.hpp>

#include "vanterol/macos_imk/engine_factory.h"
#include "vanterol/macos_imk/render_state.h"
#include "vanterol/session/ime_session.h"

namespace vanterol_macos_imk {

// A failed operation carries the failure's message; its log line (with the
// source location) has been written already.
using AdapterResult = tl::expected<MacosRenderState, std::string>;

class MacosIMKSession {
 public:
  using Handle = std::shared_ptr<MacosIMKSession>;
  // The clock the readiness wait is measured by; the steady clock when empty.
  // It may be called on any thread that calls an operation.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Installs the failure logger (once per process) and starts the warm-up
  // thread, which holds its own reference until it is done. Fails only when
  // the thread cannot be started.
  static tl::expected<Handle, std::string> new_(EngineFactory factory = builtin_engine_factory(),
                                                Clock clock = {});

  MacosIMKSession(const MacosIMKSession&) = delete;
  MacosIMKSession& operator=(const MacosIMKSession&) = delete;

  AdapterResult activate();
  AdapterResult deactivate();
  AdapterResult cancel_composition();
  AdapterResult toggle_input_mode();
  AdapterResult set_cursor_location(std::int32_t x, std::int32_t y, std::int32_t width,
                                    std::int32_t height);
  AdapterResult handle_event(std::uint32_t keyval, std::uint16_t mac_keycode,
                             std::uint32_t modifier_flags);

  // Refinement on the visible refiner; the slow part holds no adapter lock.
  // These answers never set preedit_changed and leave the last pre-edit alone.
  AdapterResult refresh_segmented_preview(std::string_view raw_preedit);
  AdapterResult refine_visible();
  // Puts a refined reading at the head of a flat composition, under the lock.
  AdapterResult refine_composition(std::string_view raw_preedit);

 private:
  enum class Warmth : std::uint8_t { Warming, Ready, Failed };
  struct Readiness {
    std::mutex mutex;
    std::condition_variable changed;
    Warmth state = Warmth::Warming;
  };

  MacosIMKSession() = default;

  static void warm_up(Handle self, EngineFactory factory);
  static void finish_warm_up(Readiness& ready, Warmth state);

  // Waits at most 500 ms in all for the warm-up to end.
  void wait_ready();

  // Runs `step` with the session (null while there is none) under the session
  // lock. A failure escaping the step is reported and breaks the lock: from
  // then on every step fails without running.
  template <typename Step>
  auto with_session(Step&& step) -> tl::expected<decltype(step(nullptr)), std::string>;

  // Sets preedit_changed against the last answered pre-edit and records this one.
  MacosRenderState track_preedit(MacosRenderState state);

  template <typename Step>
  AdapterResult simple_operation(Step&& step);

  AdapterResult refine_off_lock(std::string_view raw);

  // Under the session lock: the engine's preparation, once per key thread.
  void prepare_key_thread(const vanterol_session::ImeSession& session);

  std::shared_ptr<Readiness> ready_ = std::make_shared<Readiness>();
  Clock clock_;
  std::mutex session_mutex_;
  bool session_broken_ = false;  // guarded by session_mutex_
  std::thread::id prepared_thread_;  // guarded by session_mutex_
  std::optional<vanterol_session::ImeSession> session_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex last_preedit_mutex_;
  std::string last_preedit_;
};

}  // namespace vanterol_macos_imk

// Builds and drops one adapter object, so that linking the engine into the
// front end keeps the adapter's code; never lets a failure out.
extern "C" void vanterol_ai_link_anchor();
